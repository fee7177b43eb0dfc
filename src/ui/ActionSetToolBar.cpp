/*
 * Keeps the tool bar's buttons in step with keyboard focus, with every link between sets, actions,
 * widgets, keys and buttons held as typed items in the store. The constructor declares those types
 * and relations; AddSetAction and the widget calls fill them. OnApplicationFocusChanged walks up
 * from the focused widget to the first one with a set, rebuilds the buttons through ChangeSet and
 * copies that widget's key values into the active keys. A pressed button finds its action through
 * the item keyed by its own address, fills column keys from the selected tree row and emits the
 * action's id. OnWidgetDestroyed drops a dead widget's items so no record keeps its address.
 */
#include "ui/ActionSetToolBar.h"

#include "store/Data.h"
#include "store/Schema.h"
#include "ui/TextConversion.h"
#include "ui/UiResources.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <algorithm>
#include <list>

// The one bar the rest of the program reaches; set by the constructor and reset by the destructor
// only while it still points at that bar.
ActionSetToolBar* actionBar = nullptr;

namespace {

// Widgets and buttons are found again by their address wrapped in a Value, so one object maps to
// one item key for as long as it lives.
Value AddressOf(const QObject* ip_object)
{
    return Value(ip_object);
}

// Removes the item when nothing holds it any more.
void RemoveIfOrphaned(ItemPtr i_item)
{
    // A null or already removed item is left alone, so callers may pass the result of a lookup
    // that found nothing.
    if (!i_item.IsNull() && !i_item->IsRemoved() && i_item.IsDisconnectedFromAll()) {
        i_item.Remove();
    }
}

} // namespace

ActionSetToolBar::ActionSetToolBar(QWidget* ip_parent)
    : QToolBar(ip_parent)
{
    actionBar = this;
    InitUiResources();

    // Every type and relation the bar uses is declared here, before any other method looks one up.
    EnsureType("toolbar_action_set", true, false);
    EnsureType("toolbar_action", true, true);
    EnsureType("toolbar_action_id", true, false);
    EnsureType("toolbar_action_order", false, false);
    EnsureType("toolbar_action_widget", true, false);
    EnsureType("action_key_value_pair", true, true);
    EnsureType("action_key", false, false);
    EnsureType("action_value", false, false);
    EnsureType("action_key_column_pair", true, true);
    EnsureType("action_column", false, false);
    EnsureType("active_action_key", true, false);
    EnsureType("active_action_value", false, false);
    EnsureType("widget_action_text", false, false);
    EnsureType("toolbar_action_object", false, false);
    EnsureType("toolbar_action_icon", false, false);
    EnsureType("toolbar_action_text", false, false);
    EnsureType("needs_list_selection", false, true);

    // Each action hangs off one set and carries its id, order, icon, text and selection flag; key
    // pairs tie a widget to a key and either a value or a column.
    EnsureRelation("toolbar_action_set", "toolbar_action", Many, One);
    for (const char* lp_type : {"toolbar_action_id", "toolbar_action_order", "toolbar_action_icon",
             "toolbar_action_text", "needs_list_selection"}) {
        EnsureRelation("toolbar_action", lp_type, One, Many);
    }
    EnsureRelation("toolbar_action_set", "toolbar_action_widget", Many, One);
    for (const char* lp_type : {"toolbar_action_widget", "action_key", "action_value"}) {
        EnsureRelation("action_key_value_pair", lp_type, One, Many);
    }
    for (const char* lp_type : {"toolbar_action_widget", "action_key", "action_column"}) {
        EnsureRelation("action_key_column_pair", lp_type, One, Many);
    }
    EnsureRelation("active_action_key", "active_action_value", One, Many);
    EnsureRelation("widget_action_text", "toolbar_action_widget", Many, Many);
    EnsureRelation("widget_action_text", "toolbar_action_id", Many, Many);
    EnsureRelation("toolbar_action", "toolbar_action_object", One, One);

    // Actions registered with an earlier bar keep their places.
    for (Item* lp_order : g("toolbar_action_order")) {
        // With orders 0, 3 and 7 already stored the counter starts at 8, so actions added now sort
        // after the earlier ones.
        m_orderCounter = std::max<std::int64_t>(m_orderCounter, lp_order->AsInt64() + 1);
    }

    // The bar starts with the blank button so its height is right before the first focus change.
    AddPlaceholder();
    connect(qApp, &QApplication::focusChanged, this, &ActionSetToolBar::OnApplicationFocusChanged);
}

ActionSetToolBar::~ActionSetToolBar()
{
    // Focus moves while the buttons are destroyed; this object must not hear of it.
    disconnect(qApp, nullptr, this, nullptr);
    // Records keyed by addresses are this bar's bookkeeping: widgets that outlive it are not
    // watched any more, and its buttons die with it.
    for (const char* lp_type :
        {"toolbar_action_widget", "action_key_value_pair", "action_key_column_pair",
            "widget_action_text", "toolbar_action_object", "active_action_key"}) {
        // Only types the store already holds are touched.
        if (d.HasType(lp_type)) {
            g(lp_type).Remove();
        }
    }
    // Another bar may have taken the global pointer since; it is left as it is.
    if (actionBar == this) {
        actionBar = nullptr;
    }
}

void ActionSetToolBar::AddSetAction(const std::string& i_set, const std::string& i_key,
    const std::string& i_text, const std::string& i_icon, bool i_needsListSelection)
{
    // Each call makes a new action item rather than looking one up by key; id, icon and text items
    // are shared by value with other actions.
    ItemPtr l_action = d.GetType("toolbar_action")->NewItem();
    d.GetType("toolbar_action_set")->GetItem(i_set)->Connect(l_action);
    l_action.Connect(d.GetType("toolbar_action_id")->GetItem(i_key));
    l_action.Connect(d.GetType("toolbar_action_icon")->GetItem(i_icon));
    l_action.Connect(d.GetType("toolbar_action_text")->GetItem(i_text));
    // The order is the counter at the time of the call, so ChangeSet shows buttons in the order
    // they were added.
    l_action.Connect(d.GetType("toolbar_action_order")->GetItem(Value(m_orderCounter)));
    ++m_orderCounter;
    if (i_needsListSelection) {
        // The flag is a fresh item of its own; OnActionTriggered asks only whether the action is
        // connected to one.
        l_action.Connect(d.GetType("needs_list_selection")->NewItem());
    }
}

ItemPtr ActionSetToolBar::WidgetItem(QWidget* ip_widget)
{
    // UniqueConnection keeps repeated calls for one widget from connecting the destroyed signal
    // again.
    connect(ip_widget, &QObject::destroyed, this, &ActionSetToolBar::OnWidgetDestroyed,
        Qt::UniqueConnection);
    return d.GetType("toolbar_action_widget")->GetItem(AddressOf(ip_widget));
}

void ActionSetToolBar::RegisterWidget(QWidget* ip_widget, const QString& i_set)
{
    ItemPtr l_widget = WidgetItem(ip_widget);
    d.GetType("toolbar_action_set")->GetItem(ToStoreText(i_set))->Connect(l_widget);
}

void ActionSetToolBar::AddWidgetKey(
    QWidget* ip_widget, const QString& i_key, const QString& i_value)
{
    // The text is turned into store bytes here; AddWidgetKeyBytes does the rest.
    AddWidgetKeyBytes(ip_widget, i_key, ToStoreText(i_value));
}

void ActionSetToolBar::AddWidgetKeyBytes(
    QWidget* ip_widget, const QString& i_key, const std::string& i_value)
{
    ItemPtr l_widget = WidgetItem(ip_widget);
    ItemPtr l_key = d.GetType("action_key")->GetItem(ToStoreText(i_key));
    ItemPtr l_value = d.GetType("action_value")->GetItem(i_value);
    // One value per key and widget: an older pair for the key would compete with this one.
    ItemSet l_pairs = d.GetItems(l_widget, l_key, "action_key_value_pair");
    for (Item* lp_pair : l_pairs) {
        ItemPtr l_oldValue = ItemPtr(lp_pair).HasItem("action_value");
        lp_pair->Remove();
        // When the new value is the old one it is connected again below and must not be removed as
        // orphaned in between.
        if (l_oldValue.Get() != l_value.Get()) {
            RemoveIfOrphaned(l_oldValue);
        }
    }
    ItemPtr l_pair = d.GetType("action_key_value_pair")->NewItem();
    l_pair.Connect(l_widget);
    l_pair.Connect(l_key);
    l_pair.Connect(l_value);
}

void ActionSetToolBar::AddWidgetColumnKey(QWidget* ip_widget, const QString& i_key, int i_column)
{
    ItemPtr l_widget = WidgetItem(ip_widget);
    ItemPtr l_key = d.GetType("action_key")->GetItem(ToStoreText(i_key));
    ItemSet l_pairs = d.GetItems(l_widget, l_key, "action_key_column_pair");
    // Same replacement rule as for values; column items are shared numbers and stay in place.
    l_pairs.Remove();
    ItemPtr l_pair = d.GetType("action_key_column_pair")->NewItem();
    l_pair.Connect(l_widget);
    l_pair.Connect(l_key);
    l_pair.Connect(d.GetType("action_column")->GetItem(Value(i_column)));
}

void ActionSetToolBar::SetWidgetActionText(
    QWidget* ip_widget, const QString& i_key, const QString& i_text)
{
    ItemPtr l_widget = WidgetItem(ip_widget);
    ItemPtr l_id = d.GetType("toolbar_action_id")->GetItem(ToStoreText(i_key));
    // A widget has at most one text per action id; the old text is unhooked from this widget only,
    // as other widgets may share it.
    ItemPtr l_old = d.GetItem(l_widget, l_id, "widget_action_text");
    if (!l_old.IsNull()) {
        l_old.Disconnect(l_widget);
    }
    // Texts are items keyed by their string, so two widgets with the same text for an id share one
    // item.
    ItemPtr l_text = d.GetType("widget_action_text")->GetItem(ToStoreText(i_text));
    l_text.Connect(l_widget);
    l_text.Connect(l_id);
    // A text no widget uses any more is stale.
    if (!l_old.IsNull() && l_old.Get() != l_text.Get()
        && !l_old.IsConnected("toolbar_action_widget")) {
        l_old.Remove();
    }
    // Only the widget whose set is on show needs its button renamed now; the others get the text
    // in ChangeSet.
    if (ip_widget != mp_currentWidget) {
        return;
    }
    for (Item* lp_object : g("toolbar_action_object")) {
        ItemPtr l_object(lp_object);
        // Each live button is traced through its action to the action's id to find the one this
        // text belongs to.
        if (l_object.HasItem("toolbar_action").HasItem("toolbar_action_id").Get() == l_id.Get()) {
            l_object.AsPointer<QAction>()->setText(i_text);
        }
    }
}

QString ActionSetToolBar::GetKey(const QString& i_key) const
{
    // Use GetKeyBytes when the value must come back byte for byte.
    return FromStoreText(GetKeyBytes(i_key));
}

std::string ActionSetToolBar::GetKeyBytes(const QString& i_key) const
{
    ItemPtr l_key = d.GetType("active_action_key")->HasItem(ToStoreText(i_key));
    return l_key.HasItem("active_action_value").AsString();
}

void ActionSetToolBar::SetActiveValue(const std::string& i_key, const std::string& i_value)
{
    // Active keys are shared by all widgets: both focus changes and button presses write them.
    d.GetType("active_action_key")
        ->GetItem(i_key)
        ->Connect(d.GetType("active_action_value")->GetItem(i_value));
}

void ActionSetToolBar::AddPlaceholder()
{
    // A blank button as tall as the real ones, so the window's content does not jump up and
    // down as focus moves between views with and without action sets.
    QPixmap l_blank(iconSize());
    l_blank.fill(Qt::transparent);
    QAction* lp_placeholder = addAction(QIcon(l_blank), QStringLiteral(" "));
    // Disabled so the blank button cannot be pressed; it has no triggered connection either.
    lp_placeholder->setEnabled(false);
}

void ActionSetToolBar::RemoveToolBarActions()
{
    // A copy, because removeAction changes actions() during the loop.
    const QList<QAction*> l_actions = actions();
    for (QAction* lp_action : l_actions) {
        removeAction(lp_action);
        // Later: the action may be the one whose signal is being delivered.
        lp_action->deleteLater();
    }
}

void ActionSetToolBar::ScheduleClear()
{
    // The current widget is forgotten at once, so a button pressed before the timer fires does
    // nothing.
    m_activeWidgetItem = nullptr;
    mp_currentWidget = nullptr;
    // Several calls before the event loop runs still queue only one timer.
    if (!m_clearPending) {
        m_clearPending = true;
        QTimer::singleShot(0, this, &ActionSetToolBar::OnDeferredClear);
    }
}

void ActionSetToolBar::OnDeferredClear()
{
    // ChangeSet resets the flag, so a timer left over from before it leaves the new set alone.
    if (m_clearPending) {
        Clear();
    }
}

void ActionSetToolBar::Clear()
{
    m_clearPending = false;
    m_activeWidgetItem = nullptr;
    mp_currentWidget = nullptr;
    m_currentSet.clear();
    RemoveToolBarActions();
    // Button items go with the buttons: their keys are the addresses of actions now only waiting
    // for deletion.
    g("toolbar_action_object").Remove();
    AddPlaceholder();
}

void ActionSetToolBar::ChangeSet(QWidget* ip_widget, const char* ip_set)
{
    // Any pending clear is cancelled, since this set replaces what it would have cleared.
    m_clearPending = false;
    m_currentSet = ip_set;
    mp_currentWidget = ip_widget;
    // The placeholder goes too, so a set with no actions leaves the bar empty.
    RemoveToolBarActions();
    g("toolbar_action_object").Remove();

    // Either lookup may be null: an unknown set gives no buttons, and a widget with no items gets
    // only the actions' own texts.
    ItemPtr l_setItem = d.GetType("toolbar_action_set")->HasItem(m_currentSet);
    ItemPtr l_widget = d.GetType("toolbar_action_widget")->HasItem(AddressOf(ip_widget));
    const std::list<Item*> l_actions
        = l_setItem.GetItems("toolbar_action").SortNumericBy("toolbar_action_order", true);
    for (Item* lp_action : l_actions) {
        ItemPtr l_action(lp_action);
        ItemPtr l_id = l_action.HasItem("toolbar_action_id");
        std::string l_text = l_action.HasItem("toolbar_action_text").AsString();
        if (!l_widget.IsNull()) {
            // A widget's own text for this action id replaces the action's text.
            ItemPtr l_widgetText = d.GetItem(l_widget, l_id, "widget_action_text");
            if (!l_widgetText.IsNull()) {
                l_text = l_widgetText.AsString();
            }
        }
        QAction* lp_button
            = addAction(QIcon(FromStoreText(l_action.HasItem("toolbar_action_icon").AsString())),
                FromStoreText(l_text));
        connect(lp_button, &QAction::triggered, this, &ActionSetToolBar::OnActionTriggered);
        // The button's address becomes an item tied to its action; OnActionTriggered and
        // SetWidgetActionText find the action that way.
        l_action.Connect(d.GetType("toolbar_action_object")->GetItem(AddressOf(lp_button)));
    }
}

void ActionSetToolBar::OnApplicationFocusChanged(QWidget* /*ip_oldWidget*/, QWidget* ip_widget)
{
    // The nearest tree at or above the focus is the one whose selection fills column keys; it is
    // sought afresh on each focus change.
    mp_listWidget = nullptr;
    Type* lp_widgetType = d.GetType("toolbar_action_widget");
    // The first widget with a set on the way up wins, so a registered child hides its registered
    // parent's set.
    for (QWidget* lp_widget = ip_widget; lp_widget != nullptr;
         lp_widget = lp_widget->parentWidget()) {
        if (mp_listWidget.isNull()) {
            if (auto* lp_tree = qobject_cast<QTreeWidget*>(lp_widget)) {
                mp_listWidget = lp_tree;
            }
        }
        // Keys alone do not register a widget: it needs a set.
        ItemPtr l_widget = lp_widgetType->HasItem(AddressOf(lp_widget));
        ItemPtr l_setItem = l_widget.HasItem("toolbar_action_set");
        if (l_setItem.IsNull()) {
            continue;
        }
        m_activeWidgetItem = l_widget;
        const std::string l_set = l_setItem.AsString();
        ChangeSet(lp_widget, l_set.c_str());
        // The widget's fixed key values become active again each time it, or a child without a
        // set, takes focus.
        for (Item* lp_pair : l_widget.GetItems("action_key_value_pair")) {
            ItemPtr l_pair(lp_pair);
            SetActiveValue(
                l_pair.HasItem("action_key").AsString(), l_pair.HasItem("action_value").AsString());
        }
        return;
    }
    if (ip_widget == nullptr) {
        // Focus also leaves every widget while a window is being destroyed, when no button may
        // be made inside it.
        ScheduleClear();
        return;
    }
    // Focus on a widget with no set anywhere above it clears the bar at once.
    Clear();
}

void ActionSetToolBar::OnActionTriggered(bool /*i_checked*/)
{
    // sender() is the pressed QAction; its address leads to the button item and from there to the
    // action.
    ItemPtr l_object = d.GetType("toolbar_action_object")->HasItem(AddressOf(sender()));
    ItemPtr l_action = l_object.HasItem("toolbar_action");
    // Buttons of a set no longer on show wait only for their removal.
    if (l_action.IsNull() || mp_currentWidget.isNull()) {
        return;
    }
    // Without a tree above the focus, column keys keep their values and the selection flag is not
    // checked.
    if (!mp_listWidget.isNull()) {
        QTreeWidgetItemIterator l_selected(mp_listWidget, QTreeWidgetItemIterator::Selected);
        // The iterator stands on the first selected row in tree order, or on null when nothing is
        // selected.
        QTreeWidgetItem* lp_row = *l_selected;
        if (lp_row == nullptr) {
            if (l_action.IsConnected("needs_list_selection")) {
                return;
            }
        } else {
            // Each column key of the widget found at the last focus change gets that column's
            // text; a pair for column 2 takes the row's third column.
            for (Item* lp_pair : m_activeWidgetItem.GetItems("action_key_column_pair")) {
                ItemPtr l_pair(lp_pair);
                const int l_column = l_pair.HasItem("action_column").AsInt();
                SetActiveValue(
                    l_pair.HasItem("action_key").AsString(), ToStoreText(lp_row->text(l_column)));
            }
        }
    }
    // A copy: a listener may change focus and so the items this key came from.
    const std::string l_key = l_action.HasItem("toolbar_action_id").AsString();
    emit ActionTriggered(l_key);
}

void ActionSetToolBar::OnWidgetDestroyed(QObject* ip_object)
{
    // A widget whose items are already gone returns here.
    ItemPtr l_widget = d.GetType("toolbar_action_widget")->HasItem(AddressOf(ip_object));
    if (l_widget.IsNull()) {
        return;
    }
    // Keys this widget made active name it (or what it showed): they must not outlive it.
    for (Item* lp_pair : l_widget.GetItems("action_key_value_pair")) {
        ItemPtr l_pair(lp_pair);
        ItemPtr l_activeKey
            = d.GetType("active_action_key")->HasItem(l_pair.HasItem("action_key").AsString());
        ItemPtr l_activeValue = l_activeKey.HasItem("active_action_value");
        // An active key is cleared only while it still holds this widget's value; if another
        // widget set it since, it stays.
        if (!l_activeValue.IsNull()
            && l_activeValue.AsString() == l_pair.HasItem("action_value").AsString()) {
            l_activeKey.Disconnect(l_activeValue);
            RemoveIfOrphaned(l_activeValue);
            RemoveIfOrphaned(l_activeKey);
        }
    }
    // Pairs and their key, value and column partners are gathered first, since removal cuts the
    // links used to find them.
    ItemSet l_pairs = l_widget.GetItems("action_key_value_pair");
    l_pairs.Add(l_widget.GetItems("action_key_column_pair"));
    ItemSet l_partners;
    for (Item* lp_pair : l_pairs) {
        ItemPtr l_pair(lp_pair);
        for (const char* lp_type : {"action_key", "action_value", "action_column"}) {
            // Value pairs have no column relation and column pairs no value relation, so each type
            // is read only where related.
            if (l_pair->GetType()->IsRelated(d.GetType(lp_type))) {
                l_partners.Add(l_pair.GetItems(lp_type));
            }
        }
    }
    ItemSet l_texts = l_widget.GetItems("widget_action_text");
    // Compared before removal, while the item is still whole.
    const bool l_wasCurrent = l_widget.Get() == m_activeWidgetItem.Get();
    l_pairs.Remove();
    l_widget.Remove();
    // Shared keys, values and columns go only once no other pair holds them.
    for (Item* lp_item : l_partners) {
        RemoveIfOrphaned(lp_item);
    }
    for (Item* lp_text : l_texts) {
        // Texts stay while another widget still uses them.
        if (!ItemPtr(lp_text).IsConnected("toolbar_action_widget")) {
            lp_text->Remove();
        }
    }
    if (l_wasCurrent) {
        // The widget may die with the window that holds this bar.
        ScheduleClear();
    }
}
