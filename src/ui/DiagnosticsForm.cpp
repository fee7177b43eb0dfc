#include "ui/DiagnosticsForm.h"

#include "stream/Log.h"
#include "ui/TextConversion.h"
#include "ui_DiagnosticsForm.h"

#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextBrowser>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>
#include <QTreeWidgetItem>

DiagnosticsForm* diagnosticsForm = nullptr;

namespace {

const char* const LogType = "log";
const char* const LogWidgetType = "log_widget";
const char* const TrackUserNodeType = "track_user_node";

// Removes the item keyed by a dead object's address; the store may have been cleared meanwhile.
void RemoveAddressItem(const char* ip_typeName, quintptr i_address)
{
    if (!d.HasType(ip_typeName))
        return;
    ItemPtr l_item = d.GetType(ip_typeName)->HasItem(Value(i_address));
    if (!l_item.IsNull() && !l_item->IsRemoved())
        l_item.Remove();
}

} // namespace

DiagnosticsForm::DiagnosticsForm(QWidget* ip_parent)
    : QWidget(ip_parent)
    , mp_ui(new Ui::DiagnosticsForm)
{
    mp_ui->setupUi(this);
    mp_ui->trackedUsersTree->setColumnCount(2);
    mp_ui->trackedUsersTree->setHeaderLabels({QStringLiteral("User"), QString()});
    mp_ui->trackedUsersTree->setColumnWidth(0, 300);
    mp_ui->trackedUsersTree->setColumnWidth(1, 100);

    // A second form in one run finds the types already made by the first.
    if (!d.HasType(LogType)) {
        Type* lp_log = d.NewType(LogType, true, false, true);
        Type* lp_widget = d.NewType(LogWidgetType, true, false, true);
        lp_log->RelateToType(lp_widget, One, One, false);
    }
    diagnosticsForm = this;
    SetLogSink([this](const QString& i_category, const QString& i_line) {
        // Widgets live on the event-loop thread: a line from another thread waits for it.
        if (QThread::currentThread() != thread()) {
            QMetaObject::invokeMethod(
                this, [this, i_category, i_line]() { AppendLine(i_category, i_line); },
                Qt::QueuedConnection);
            return;
        }
        AppendLine(i_category, i_line);
    });
}

DiagnosticsForm::~DiagnosticsForm()
{
    SetLogSink(LogSink());
    if (diagnosticsForm == this)
        diagnosticsForm = nullptr;
    // The rows die with the tree: drop their store records without running this form's
    // handlers, which must not run on a half-destroyed form.
    RemoveDataHandlers();
    for (QTreeWidgetItem* lp_row : m_trackedRows)
        RemoveAddressItem(TrackUserNodeType, reinterpret_cast<quintptr>(lp_row));
    m_trackedRows.clear();
    // Deleted here, while the form is whole, so each page drops its own record.
    const std::set<QTextBrowser*> l_pages = m_pages;
    for (QTextBrowser* lp_page : l_pages)
        delete lp_page;
    delete mp_ui;
}

void DiagnosticsForm::Init()
{
    if (!d.HasType(TrackUserNodeType)) {
        Type* lp_node = d.NewType(TrackUserNodeType, true, false, true);
        lp_node->RelateToType("user", One, One, false);
    }
    Type* lp_node = d.GetType(TrackUserNodeType);
    lp_node->m_disconnected.Add(Track(new EventHandler<DiagnosticsForm, ConnectionInfo>(
        this, &DiagnosticsForm::OnTrackNodeDisconnected)));
    lp_node->m_itemRemoved.Add(Track(
        new EventHandler<DiagnosticsForm, Item*>(this, &DiagnosticsForm::OnTrackNodeRemoved)));

    struct Subscription
    {
        const char* mp_child;
        PathNodeRelation m_relation;
        void (DiagnosticsForm::*mp_handler)(Item*);
    };
    const Subscription l_subscriptions[] = {
        {"is_tracked", NewlyConnected, &DiagnosticsForm::OnUserTracked},
        {"is_tracked", NewlyDisconnected, &DiagnosticsForm::OnUserUntracked},
        {"is_online", NewlyConnected, &DiagnosticsForm::OnUserOnline},
        {"is_online", NewlyDisconnected, &DiagnosticsForm::OnUserOffline},
    };
    for (const Subscription& l_subscription : l_subscriptions) {
        PathNode* lp_root = new PathNode(&d, "user");
        new PathNode(lp_root, l_subscription.mp_child, l_subscription.m_relation);
        d.AddPathEventHandler(lp_root,
            Track(new EventHandler<DiagnosticsForm, Item*>(this, l_subscription.mp_handler)));
    }
}

void DiagnosticsForm::Log(const QString& i_category, int i_level, const QString& i_text)
{
    AppendLine(i_category, FormatLogLine(i_level, i_text));
}

void DiagnosticsForm::AppendLine(const QString& i_category, const QString& i_line)
{
    QTextBrowser* lp_page = PageFor(i_category);
    QScrollBar* lp_scroll = lp_page->verticalScrollBar();
    const bool l_atEnd = lp_scroll->value() == lp_scroll->maximum();

    // Inserted as plain text: lines carry names and paths chosen by other users, which a rich
    // text reader would interpret (an image tag would make it read a local file). Breaks inside
    // the line stay in its one paragraph, so the line cap counts log lines.
    QString l_text(i_line);
    l_text.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    l_text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    l_text.replace(QLatin1Char('\r'), QChar::LineSeparator);
    QTextDocument* lp_document = lp_page->document();
    QTextCursor l_cursor(lp_document);
    l_cursor.movePosition(QTextCursor::End);
    if (!lp_document->isEmpty())
        l_cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    l_cursor.insertText(l_text, QTextCharFormat());

    if (l_atEnd)
        lp_scroll->setValue(lp_scroll->maximum());
}

QTextBrowser* DiagnosticsForm::PageFor(const QString& i_category)
{
    Item* lp_log = d.GetType(LogType)->GetItem(ToStoreText(i_category));
    if (Item* lp_widget = lp_log->HasItem(LogWidgetType)) {
        QTextBrowser* lp_page = lp_widget->AsPointer<QTextBrowser>();
        if (m_pages.count(lp_page))
            return lp_page;
        // Left by an object that is gone: a new page replaces it.
        lp_widget->Remove();
    }

    QTextBrowser* lp_page = new QTextBrowser(this);
    lp_page->setReadOnly(true);
    lp_page->setUndoRedoEnabled(false);
    lp_page->setOpenLinks(false);
    lp_page->document()->setMaximumBlockCount(MaxLogLines);
    m_pages.insert(lp_page);
    mp_ui->logTabWidget->addTab(lp_page, i_category);

    const quintptr l_address = reinterpret_cast<quintptr>(lp_page);
    connect(lp_page, &QObject::destroyed, this, [this, lp_page, l_address]() {
        m_pages.erase(lp_page);
        RemoveAddressItem(LogWidgetType, l_address);
    });
    lp_log->Connect(d.GetType(LogWidgetType)->NewItem(Value(lp_page)));
    return lp_page;
}

QTreeWidgetItem* DiagnosticsForm::TrackedRow(Item* ip_user) const
{
    Item* lp_node = ip_user->HasItem(TrackUserNodeType);
    if (!lp_node)
        return nullptr;
    QTreeWidgetItem* lp_row = lp_node->AsPointer<QTreeWidgetItem>();
    return m_trackedRows.count(lp_row) ? lp_row : nullptr;
}

void DiagnosticsForm::OnUserTracked(Item* ip_user)
{
    const QString l_state
        = ip_user->IsConnected("is_online") ? QStringLiteral("Online") : QStringLiteral("Offline");
    // Tracked again without having been untracked: keep the one row.
    if (QTreeWidgetItem* lp_row = TrackedRow(ip_user)) {
        lp_row->setText(1, l_state);
        return;
    }
    QTreeWidgetItem* lp_row = new QTreeWidgetItem(mp_ui->trackedUsersTree);
    lp_row->setText(0, FromStoreText(ip_user->GetValue()));
    lp_row->setText(1, l_state);
    m_trackedRows.insert(lp_row);
    ip_user->Connect(d.GetType(TrackUserNodeType)->NewItem(Value(lp_row)));
}

void DiagnosticsForm::OnUserUntracked(Item* ip_user)
{
    // Removing the record deletes the row (OnTrackNodeRemoved).
    if (Item* lp_node = ip_user->HasItem(TrackUserNodeType))
        lp_node->Remove();
}

void DiagnosticsForm::OnUserOnline(Item* ip_user)
{
    SetOnlineState(ip_user, true);
}

void DiagnosticsForm::OnUserOffline(Item* ip_user)
{
    SetOnlineState(ip_user, false);
}

void DiagnosticsForm::SetOnlineState(Item* ip_user, bool i_online)
{
    if (QTreeWidgetItem* lp_row = TrackedRow(ip_user))
        lp_row->setText(1, i_online ? QStringLiteral("Online") : QStringLiteral("Offline"));
}

void DiagnosticsForm::OnTrackNodeDisconnected(ConnectionInfo i_info)
{
    // A record without its user (the user item was removed) keys a row nobody can reach.
    if (i_info.mp_item->GetType()->GetName() == TrackUserNodeType && !i_info.mp_item->IsRemoved())
        i_info.mp_item->Remove();
}

void DiagnosticsForm::OnTrackNodeRemoved(Item* ip_node)
{
    QTreeWidgetItem* lp_row = ip_node->AsPointer<QTreeWidgetItem>();
    if (m_trackedRows.erase(lp_row))
        delete lp_row;
}
