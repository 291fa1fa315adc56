#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class AppModel;

// A still picture of the tray menu: three samples of the tray icon and, below
// them, a replica of the open menu with the first VM's submenu opened beside
// it, drawn from the same snapshot of the model the real menu is built from.
class MenuBarSnapshot final : public QWidget {
    Q_OBJECT
public:
    explicit MenuBarSnapshot(AppModel &model, QWidget *parent = nullptr);

    struct Row {
        bool separator = false;
        QString title;
        std::optional<QString> symbol;
        bool checked = false;
        bool submenu = false;
        std::optional<QString> shortcut;
        bool disabled = false;
        bool highlighted = false;
        bool operator==(const Row &) const = default;
    };
    // The rows of the main panel and of the first VM's submenu (empty when
    // there is no VM), as they are drawn now.
    QList<Row> mainRows() const;
    QList<Row> submenuRows() const;

    struct IconSample {
        QString symbol;
        QString caption;
    };
    static QList<IconSample> iconSamples();

    static constexpr int mainPanelWidth = 300;
    static constexpr int submenuPanelWidth = 260;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<AppModel> m_model;
};
