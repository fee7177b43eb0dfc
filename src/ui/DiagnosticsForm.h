#pragma once

#include "store/Data.h"

#include <QString>
#include <QWidget>
#include <set>

class QTextBrowser;
class QTreeWidgetItem;

namespace Ui {
class DiagnosticsForm;
}

// The Diagnostics tab: the users tracked on the server with their online state, and one log
// page per log category. It is the sink of every log line while it lives.
class DiagnosticsForm : public QWidget, public DataHandler
{
    Q_OBJECT

public:
    // A page keeps only its newest lines, so a long session cannot grow it without bound.
    static constexpr int MaxLogLines = 10000;

    explicit DiagnosticsForm(QWidget* ip_parent = nullptr);
    ~DiagnosticsForm() override;

    // Once, after the server's user types exist: follows tracked users and their state.
    void Init();
    // Appends one line to the category's page, formatted as the free Log function does.
    void Log(const QString& i_category, int i_level, const QString& i_text);

private:
    void OnUserTracked(Item* ip_user);
    void OnUserUntracked(Item* ip_user);
    void OnUserOnline(Item* ip_user);
    void OnUserOffline(Item* ip_user);
    void AppendLine(const QString& i_category, const QString& i_line);
    QTextBrowser* PageFor(const QString& i_category);
    QTreeWidgetItem* TrackedRow(Item* ip_user) const;
    void SetOnlineState(Item* ip_user, bool i_online);
    void OnTrackNodeDisconnected(ConnectionInfo i_info);
    void OnTrackNodeRemoved(Item* ip_node);

    Ui::DiagnosticsForm* mp_ui;
    // The pages and rows this form made: an address read from the store is used only when it
    // is one of them, so a stale record never reaches a freed or recycled object.
    std::set<QTextBrowser*> m_pages;
    std::set<QTreeWidgetItem*> m_trackedRows;
};

extern DiagnosticsForm* diagnosticsForm;
