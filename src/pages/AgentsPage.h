#pragma once

#include "daemon/CancellationToken.h"
#include "daemon/ControlRecords.h"
#include "widgets/CopyableValues.h"
#include "widgets/ErrorsAndNotices.h"
#include "widgets/FormLayout.h"
#include "widgets/StateMarks.h"

#include <QPointer>

class AppModel;
class ElidedLabel;
class QLabel;
class QPushButton;
class QVBoxLayout;

// One MCP client on this computer: whether it is installed, whether the
// daemon's server entry is in its configuration, and the button that adds or
// removes that entry.
class AgentRow final : public QWidget {
    Q_OBJECT
public:
    AgentRow(AppModel &model, const AgentInfo &agent, bool showsInsideTag, QWidget *parent = nullptr);
    void setAgent(const AgentInfo &agent, bool showsInsideTag);
    void refresh();

    const AgentInfo &agent() const { return m_agent; }
    ElidedLabel *nameLabel() const { return m_name; }
    Tag *insideTag() const { return m_insideTag; }
    QWidget *statusLine() const { return m_status; }
    QString statusText() const;
    QLabel *notesLabel() const { return m_notes; }
    QLabel *resultLabel() const { return m_result; }
    InlineError *error() const { return m_error; }
    Spinner *spinner() const { return m_spinner; }
    QPushButton *button() const { return m_button; }

private:
    QPointer<AppModel> m_model;
    AgentInfo m_agent;
    bool m_showsInsideTag = false;
    SymbolView *m_icon;
    QWidget *m_tile;
    ElidedLabel *m_name;
    Tag *m_insideTag;
    QWidget *m_status;
    SymbolView *m_statusSymbol;
    QLabel *m_statusLabel;
    QLabel *m_notes;
    QWidget *m_resultLine;
    QLabel *m_result;
    InlineError *m_error;
    Spinner *m_spinner;
    QPushButton *m_button;
};

// Where the user connects the MCP clients on this computer to the daemon,
// and finds the endpoint and the (masked) token for any other client.
class AgentsPage final : public FormPage {
    Q_OBJECT
public:
    explicit AgentsPage(AppModel &model, QWidget *parent = nullptr);
    ~AgentsPage() override;

    // Every agent supports being set up inside a VM (false for none).
    static bool insideIsUniversal(const QList<AgentInfo> &agents);
    // The loopback URL among the endpoints, else the first; none for none.
    static std::optional<QString> offeredURL(const QStringList &urls);

    QLabel *introduction() const { return m_intro; }
    Spinner *reloadSpinner() const { return m_reloadSpinner; }
    QWidget *loadingRow() const { return m_loading; }
    QLabel *emptyLabel() const { return m_empty; }
    QList<AgentRow *> rows() const { return m_rows; }
    QWidget *urlRow() const { return m_urlRow; }
    CopyableValue *urlValue() const { return m_url; }
    SecretField *tokenField() const { return m_token; }
    QLabel *tokenMissing() const { return m_tokenMissing; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refresh();
    void refreshRows();
    void orderRowsForTab();

    QPointer<AppModel> m_model;
    CancellationToken m_load;
    QList<QWidget *> m_sections;
    QLabel *m_intro;
    Spinner *m_reloadSpinner;
    QWidget *m_loading;
    QLabel *m_empty;
    QVBoxLayout *m_list;
    QList<AgentRow *> m_rows;
    ScopedError *m_listError;
    QWidget *m_urlRow;
    CopyableValue *m_url;
    SecretField *m_token;
    QLabel *m_tokenMissing;
};
