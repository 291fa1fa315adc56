/*
 * Tests how legal texts are looked up in a folder and shown in the legal sheet. Data-driven rows
 * write files into a fresh QTemporaryDir through writeFiles, then ask LegalDocuments for a
 * resource's text or a document's body with that folder as the root, so each row sees only its own
 * files. The sheet tests build a LegalSheet on such a folder and drive its tab picker directly,
 * through the accessibility interface, or by Escape and the Done button. After each step they
 * check the chosen document and the text area. One test reads the shipped texts with no folder
 * given at all.
 */
#include "settings/LegalDocuments.h"
#include "settings/LegalSheet.h"
#include "support/Accessibility.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>

using Files = QMap<QString, QByteArray>;
// Registered so that QTest::addColumn and QFETCH can carry a whole name-to-contents map, and
// LegalDocument values, as rows of test data.
Q_DECLARE_METATYPE(Files)
Q_DECLARE_METATYPE(LegalDocument)

namespace {
// The exact sentence both lookups give for the license when no usable file is found; the notices
// rows expect the same pattern, built from each resource's own name.
const QString missingEULA = QStringLiteral("EULA is not in this copy of Quorvex.");

// Creates one file per map entry, named relative to the folder; opening with WriteOnly truncates a
// file that already exists, which lets sheetShowsChosenDocumentVerbatim change a text while the
// sheet is open. An empty map writes nothing.
void writeFiles(const QTemporaryDir &dir, const Files &files)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QFile file(dir.filePath(it.key()));
        // On failure QVERIFY records it and returns from this helper only, so the calling test
        // keeps running and fails again at its own comparison.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(it.value());
    }
}
}

class TestSettingsLegal : public QObject {
    Q_OBJECT

private slots:
    void resourceLookup_data();
    void resourceLookup();
    void noticesJoinTwoResources_data();
    void noticesJoinTwoResources();
    void rawValuesAreExact();
    void shippedTextsArePresent();
    void sheetShowsChosenDocumentVerbatim();
    void pickerIsReadByItsLabelAndPicksThroughItsTabs_data();
    void pickerIsReadByItsLabelAndPicksThroughItsTabs();
    void sheetClosesByDoneAndEscape_data();
    void sheetClosesByDoneAndEscape();
};

void TestSettingsLegal::resourceLookup_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<QString>("expected");

    // The rows trace the lookup order: the .txt name is tried before the bare name, and a file
    // that is empty or only whitespace counts as missing. A text with content keeps its
    // surrounding blank lines exactly.
    QTest::newRow("missing") << Files{} << missingEULA;
    QTest::newRow("without extension") << Files{{"EULA", "plain\n"}} << QStringLiteral("plain\n");
    QTest::newRow("txt wins over bare") << Files{{"EULA", "bare"}, {"EULA.txt", "with txt"}} << QStringLiteral("with txt");
    QTest::newRow("only blanks is missing") << Files{{"EULA.txt", "\n  \n\t \n"}} << missingEULA;
    QTest::newRow("empty is missing") << Files{{"EULA.txt", ""}} << missingEULA;
    QTest::newRow("blank lines around are kept") << Files{{"EULA.txt", "\n\nText\n\n"}} << QStringLiteral("\n\nText\n\n");
    QTest::newRow("invalid UTF-8 is missing") << Files{{"EULA.txt", "caf\xc3\x28 x"}} << missingEULA;
    // A .txt that cannot be decoded gives the missing sentence outright instead of falling through
    // to the bare file, so a broken .txt still hides a good bare one.
    QTest::newRow("invalid txt does not fall back to bare")
        << Files{{"EULA.txt", "\xff\xfe\xfd"}, {"EULA", "bare"}} << missingEULA;
    QTest::newRow("UTF-8 kept") << Files{{"EULA.txt", "Vrátil “q” …"}} << QStringLiteral("Vrátil “q” …");
    // Has no files: the test body makes a directory of that name for this tag alone, and a
    // directory must not be read as the text.
    QTest::newRow("a folder of that name is no file") << Files{} << missingEULA;
}

void TestSettingsLegal::resourceLookup()
{
    QFETCH(Files, files);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    writeFiles(dir, files);
    // Picked by its data tag, because this is the only row that needs more setup than files.
    if (QByteArray(QTest::currentDataTag()) == "a folder of that name is no file")
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("EULA.txt")));
    QCOMPARE(LegalDocuments::text(QStringLiteral("EULA"), dir.path()), expected);
    // The same expectation holds for the lookup by resource name and by the license document, so
    // the license document reads the resource named EULA.
    QCOMPARE(LegalDocuments::body(LegalDocument::license, dir.path()), expected);
}

void TestSettingsLegal::noticesJoinTwoResources_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<QString>("expected");

    // Notices are the two resources joined by one blank line: "A" and "B" plus a newline give A,
    // two newlines, then B and its newline. A missing part is replaced by its own sentence; the
    // body is never dropped as a whole.
    QTest::newRow("both") << Files{{"THIRD_PARTY_NOTICES.txt", "A"}, {"MIT-upstream", "B\n"}} << QStringLiteral("A\n\nB\n");
    QTest::newRow("MIT-upstream missing")
        << Files{{"THIRD_PARTY_NOTICES.txt", "A"}}
        << QStringLiteral("A\n\nMIT-upstream is not in this copy of Quorvex.");
    QTest::newRow("both missing")
        << Files{}
        << QStringLiteral("THIRD_PARTY_NOTICES is not in this copy of Quorvex.\n\nMIT-upstream is not in this copy of Quorvex.");
}

void TestSettingsLegal::noticesJoinTwoResources()
{
    QFETCH(Files, files);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    writeFiles(dir, files);
    QCOMPARE(LegalDocuments::body(LegalDocument::notices, dir.path()), expected);
}

void TestSettingsLegal::rawValuesAreExact()
{
    // fromRawValue matches case and whitespace exactly; the loop checks that rawValue and
    // fromRawValue round-trip for every case in allCases.
    QCOMPARE(LegalDocuments::fromRawValue(QStringLiteral("privacy")), std::optional(LegalDocument::privacy));
    QCOMPARE(LegalDocuments::fromRawValue(QStringLiteral("Privacy")), std::nullopt);
    QCOMPARE(LegalDocuments::fromRawValue(QStringLiteral("license ")), std::nullopt);
    for (LegalDocument document : LegalDocuments::allCases())
        QCOMPARE(LegalDocuments::fromRawValue(LegalDocuments::rawValue(document)), std::optional(document));
}

void TestSettingsLegal::shippedTextsArePresent()
{
    // Without a folder argument the bodies come from the default location, so this checks that all
    // three texts are shipped and none falls back to the missing sentence.
    const QString license = LegalDocuments::body(LegalDocument::license);
    const QString notices = LegalDocuments::body(LegalDocument::notices);
    const QString privacy = LegalDocuments::body(LegalDocument::privacy);
    // The failure message shows the first 200 characters of the text that failed.
    for (const QString &text : {license, notices, privacy})
        QVERIFY2(!text.contains(QStringLiteral("is not in this copy of Quorvex.")), qPrintable(text.left(200)));

    QVERIFY(license.contains(QStringLiteral("MIT License")));
    QVERIFY(license.contains(QStringLiteral("Permission is hereby granted")));
    // The notices body must name each listed component and include the second resource.
    for (const char *needle : {"Qt 6", "QCoro", "Breeze icons", "GNU LESSER GENERAL PUBLIC LICENSE",
                               "GNU GENERAL PUBLIC LICENSE", "Daniel Vrátil", "MIT-upstream"})
        QVERIFY2(notices.contains(QString::fromUtf8(needle)), needle);
    QVERIFY(privacy.contains(QStringLiteral("127.0.0.1")));
}

void TestSettingsLegal::sheetShowsChosenDocumentVerbatim()
{
    QTemporaryDir dir;
    // Markup-like content checks that the sheet shows plain text, with tags and link syntax left
    // as typed. PRIVACY has no .txt, so the sheet also goes through the bare-name fallback.
    writeFiles(dir, Files{{"EULA.txt", "<b>*bold*</b> [link](http://x)"}, {"PRIVACY", "Privacy & <i>you</i>"}});

    LegalSheet sheet(nullptr, dir.path());
    QCOMPARE(sheet.windowTitle(), QStringLiteral("Acknowledgements and Legal"));
    QCOMPARE(sheet.picker()->accessibleName(), QStringLiteral("Legal document"));
    QCOMPARE(sheet.picker()->count(), 3);
    QCOMPARE(sheet.picker()->tabText(0), QStringLiteral("License"));
    QCOMPARE(sheet.picker()->tabText(1), QStringLiteral("Notices"));
    QCOMPARE(sheet.picker()->tabText(2), QStringLiteral("Privacy"));
    // A new sheet opens on the license, the first tab.
    QCOMPARE(sheet.document(), LegalDocument::license);
    QCOMPARE(sheet.textArea()->toPlainText(), QStringLiteral("<b>*bold*</b> [link](http://x)"));

    sheet.picker()->setCurrentIndex(2);
    QCOMPARE(sheet.document(), LegalDocument::privacy);
    QCOMPARE(sheet.textArea()->toPlainText(), QStringLiteral("Privacy & <i>you</i>"));

    // The text is read again on every switch: a file changed meanwhile shows.
    writeFiles(dir, Files{{"EULA.txt", "changed"}});
    sheet.picker()->setCurrentIndex(0);
    QCOMPARE(sheet.textArea()->toPlainText(), QStringLiteral("changed"));

    // A freshly built sheet starts on the license at index 0.
    LegalSheet second(nullptr, dir.path());
    QCOMPARE(second.document(), LegalDocument::license);
    QCOMPARE(second.picker()->currentIndex(), 0);
}

void TestSettingsLegal::pickerIsReadByItsLabelAndPicksThroughItsTabs_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("title");
    QTest::addColumn<LegalDocument>("document");
    QTest::addColumn<QString>("text");
    QTest::newRow("license") << 0 << "License" << LegalDocument::license << "eula";
    // The notices text is the two files joined by a blank line, as in noticesJoinTwoResources.
    QTest::newRow("notices") << 1 << "Notices" << LegalDocument::notices << "notices\n\nmit";
    QTest::newRow("privacy") << 2 << "Privacy" << LegalDocument::privacy << "privacy";
}

void TestSettingsLegal::pickerIsReadByItsLabelAndPicksThroughItsTabs()
{
    QFETCH(int, tab);
    QFETCH(QString, title);
    QFETCH(LegalDocument, document);
    QFETCH(QString, text);
    QTemporaryDir dir;
    writeFiles(dir, Files{{"EULA.txt", "eula"}, {"THIRD_PARTY_NOTICES.txt", "notices"}, {"MIT-upstream.txt", "mit"},
                          {"PRIVACY.txt", "privacy"}});
    LegalSheet sheet(nullptr, dir.path());
    // Start elsewhere, so that every row picks something new.
    sheet.setDocument(tab == 1 ? LegalDocument::privacy : LegalDocument::notices);

    // Goes through Qt's accessibility interface, as assistive tools do: the picker must report a
    // tab list whose child at index tab is that tab, linked back to the picker.
    QAccessibleInterface *picker = QAccessible::queryAccessibleInterface(sheet.picker());
    QVERIFY(picker);
    QCOMPARE(accessibleName(sheet.picker()), QStringLiteral("Legal document"));
    QCOMPARE(picker->role(), QAccessible::PageTabList);
    QVERIFY(picker->childCount() >= 3);
    QAccessibleInterface *segment = picker->child(tab);
    QVERIFY(segment);
    QCOMPARE(segment->role(), QAccessible::PageTab);
    QCOMPARE(segment->text(QAccessible::Name), title);
    QCOMPARE(segment->parent(), picker);
    QCOMPARE(picker->indexOfChild(segment), tab);
    // Not selected yet, because setDocument picked a different tab above.
    QVERIFY(!segment->state().selected);

    // Pressing the tab through its accessible action must switch the document and load its text.
    QVERIFY(doAccessibleAction(segment, QAccessibleActionInterface::pressAction()));
    QCOMPARE(sheet.document(), document);
    QCOMPARE(sheet.textArea()->toPlainText(), text);
    QVERIFY(segment->state().selected);
    // The picker is still read by its label, whichever tab is chosen.
    QCOMPARE(accessibleName(sheet.picker()), QStringLiteral("Legal document"));
}

void TestSettingsLegal::sheetClosesByDoneAndEscape_data()
{
    // True closes the sheet by the Escape key, false by its Done button.
    QTest::addColumn<bool>("escape");
    QTest::newRow("Done") << false;
    QTest::newRow("Escape") << true;
}

void TestSettingsLegal::sheetClosesByDoneAndEscape()
{
    QFETCH(bool, escape);
    // No folder is given, so the texts come from the default lookup.
    LegalSheet sheet;
    sheet.show();
    // Key events need the window to be exposed first.
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    QSignalSpy finished(&sheet, &QDialog::finished);
    if (escape) {
        QTest::keyClick(&sheet, Qt::Key_Escape);
    } else {
        QPushButton *done = nullptr;
        // The button is found by its text, keeping the last match; its tooltip is checked as well.
        for (QPushButton *button : sheet.findChildren<QPushButton *>())
            if (button->text() == QStringLiteral("Done"))
                done = button;
        QVERIFY(done);
        QCOMPARE(done->toolTip(), QStringLiteral("Close"));
        done->click();
    }
    // Either way finished must fire exactly once, and the sheet must be hidden afterwards.
    QCOMPARE(finished.size(), 1);
    QVERIFY(!sheet.isVisible());
}

QTEST_MAIN(TestSettingsLegal)
#include "tst_settings_legal.moc"
