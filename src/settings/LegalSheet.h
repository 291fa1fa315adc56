#pragma once

#include "settings/LegalDocuments.h"

#include <QDialog>

class QPlainTextEdit;
class QTabBar;

// The licence, the third-party notices and the privacy statement, one at a
// time, chosen in a segmented control. Built afresh for every showing, so it
// always opens on the licence; the texts are read again on every switch.
class LegalSheet final : public QDialog {
    Q_OBJECT
public:
    explicit LegalSheet(QWidget *parent = nullptr, const QString &folder = QString::fromLatin1(LegalDocuments::resourceFolder));

    LegalDocument document() const { return m_document; }
    void setDocument(LegalDocument document);

    QTabBar *picker() const { return m_picker; }
    QPlainTextEdit *textArea() const { return m_text; }

private:
    void showDocument();

    QString m_folder;
    LegalDocument m_document = LegalDocument::license;
    QTabBar *m_picker;
    QPlainTextEdit *m_text;
};
