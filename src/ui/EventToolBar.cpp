#include "ui/EventToolBar.h"

#include "store/Data.h"
#include "ui/FocusWidget.h"
#include "ui/UiResources.h"

#include <QAction>
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

EventToolBar* eventToolBar = nullptr;

namespace {

Value AddressOf(const QObject* ip_object)
{
    return Value(ip_object);
}

} // namespace

EventToolBar::EventToolBar(QWidget* ip_parent)
    : QToolBar(ip_parent)
{
    eventToolBar = this;
    InitUiResources();
    if (!d.HasType("event_toolbar_action")) {
        d.NewType("event_toolbar_action", true, false, true);
    }
    if (!d.HasType("event_toolbar_widget")) {
        d.NewType("event_toolbar_widget", true, false, true);
    }
    Type* lp_action = d.GetType("event_toolbar_action");
    Type* lp_widget = d.GetType("event_toolbar_widget");
    if (!lp_action->IsRelated(lp_widget)) {
        lp_action->RelateToType(lp_widget, One, One, false);
    }

    setMovable(false);
    setIconSize(QSize(16, 16));
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // A blank button as tall as an event's, so the window's content stays put as events come
    // and go.
    QPixmap l_blank(iconSize());
    l_blank.fill(Qt::transparent);
    mp_placeholder = new QAction(QIcon(l_blank), QStringLiteral(" "), this);
    mp_placeholder->setEnabled(false);
    addAction(mp_placeholder);
    m_showingPlaceholder = true;
}

EventToolBar::~EventToolBar()
{
    // The buttons die with the bar; widgets that outlive it are not watched any more.
    for (const char* lp_type : {"event_toolbar_action", "event_toolbar_widget"}) {
        if (d.HasType(lp_type)) {
            g(lp_type).Remove();
        }
    }
    if (eventToolBar == this) {
        eventToolBar = nullptr;
    }
}

QAction* EventToolBar::EventAction(QWidget* ip_widget) const
{
    ItemPtr l_widget = d.GetType("event_toolbar_widget")->HasItem(AddressOf(ip_widget));
    return l_widget.HasItem("event_toolbar_action").AsPointer<QAction>();
}

void EventToolBar::AddEvent(const QString& i_text, const QString& i_icon, QWidget* ip_widget)
{
    if (ip_widget == nullptr || EventAction(ip_widget) != nullptr) {
        return;
    }
    if (m_showingPlaceholder) {
        removeAction(mp_placeholder);
        m_showingPlaceholder = false;
    }
    QAction* lp_action = addAction(QIcon(i_icon), i_text);
    connect(lp_action, &QAction::triggered, this, &EventToolBar::OnActionTriggered);
    connect(ip_widget, &QObject::destroyed, this, &EventToolBar::OnWidgetDestroyed,
        Qt::UniqueConnection);
    d.GetType("event_toolbar_action")
        ->GetItem(AddressOf(lp_action))
        ->Connect(d.GetType("event_toolbar_widget")->GetItem(AddressOf(ip_widget)));
}

void EventToolBar::RemoveEventAction(QAction* ip_action)
{
    removeAction(ip_action);
    // Later: the action may be the one whose signal is being delivered.
    ip_action->deleteLater();
    if (actions().isEmpty()) {
        addAction(mp_placeholder);
        m_showingPlaceholder = true;
    }
}

void EventToolBar::OnActionTriggered()
{
    ItemPtr l_action = d.GetType("event_toolbar_action")->HasItem(AddressOf(sender()));
    ItemPtr l_widget = l_action.HasItem("event_toolbar_widget");
    if (l_action.IsNull() || l_widget.IsNull()) {
        return;
    }
    QWidget* lp_widget = l_widget.AsPointer<QWidget>();
    RemoveEventAction(l_action.AsPointer<QAction>());
    l_action.Remove();
    l_widget.Remove();
    FocusWidget(lp_widget);
}

void EventToolBar::OnWidgetDestroyed(QObject* ip_object)
{
    ItemPtr l_widget = d.GetType("event_toolbar_widget")->HasItem(AddressOf(ip_object));
    ItemPtr l_action = l_widget.HasItem("event_toolbar_action");
    if (!l_action.IsNull()) {
        // The button goes from the event loop: the widget may die with the window that holds
        // this bar, and no button may be made or deleted inside a window being destroyed. Until
        // then the button finds no record and does nothing.
        QPointer<QAction> lp_button = l_action.AsPointer<QAction>();
        QTimer::singleShot(0, this, [this, lp_button] {
            if (!lp_button.isNull()) {
                RemoveEventAction(lp_button);
            }
        });
        l_action.Remove();
    }
    if (!l_widget.IsNull()) {
        l_widget.Remove();
    }
}
