#pragma once

#include "store/ItemPtr.h"

#include <QPointer>
#include <QString>
#include <QToolBar>
#include <cstdint>
#include <string>

class QTreeWidget;

// The main tool bar: its buttons follow keyboard focus. Forms register named sets of actions and
// the widgets that show them; a pressed button records the selected values as keys, then emits
// the action's key. All bookkeeping lives in the store, keyed by object addresses; a registered
// widget's records and keys go away with the widget.
class ActionSetToolBar : public QToolBar
{
    Q_OBJECT

public:
    explicit ActionSetToolBar(QWidget* ip_parent = nullptr);
    ~ActionSetToolBar() override;

    void AddSetAction(const std::string& i_set, const std::string& i_key, const std::string& i_text,
        const std::string& i_icon, bool i_needsListSelection);
    void RegisterWidget(QWidget* ip_widget, const QString& i_set);
    // A key whose value the widget sets while it has focus; a second call for the same key
    // replaces the value.
    void AddWidgetKey(QWidget* ip_widget, const QString& i_key, const QString& i_value);
    // The same with the value as store bytes, kept exactly (a name that is not UTF-8 included).
    void AddWidgetKeyBytes(QWidget* ip_widget, const QString& i_key, const std::string& i_value);
    // A key taken from a column of the first selected row when a button is pressed.
    void AddWidgetColumnKey(QWidget* ip_widget, const QString& i_key, int i_column);
    void SetWidgetActionText(QWidget* ip_widget, const QString& i_key, const QString& i_text);
    QString GetKey(const QString& i_key) const;
    // The key's value as the store bytes it was given as.
    std::string GetKeyBytes(const QString& i_key) const;
    void ChangeSet(QWidget* ip_widget, const char* ip_set);
    void Clear();

    const std::string& CurrentSet() const { return m_currentSet; }
    QWidget* CurrentWidget() const { return mp_currentWidget; }

signals:
    void ActionTriggered(const std::string& i_action);

public slots:
    void OnApplicationFocusChanged(QWidget* ip_oldWidget, QWidget* ip_widget);
    void OnActionTriggered(bool i_checked);

private slots:
    void OnWidgetDestroyed(QObject* ip_object);
    void OnDeferredClear();

private:
    // The widget's "toolbar_action_widget" item, made on first use; its records die with it.
    ItemPtr WidgetItem(QWidget* ip_widget);
    void RemoveToolBarActions();
    void AddPlaceholder();
    void SetActiveValue(const std::string& i_key, const std::string& i_value);
    // Forgets the set on show at once and shows the placeholder from the event loop.
    void ScheduleClear();

    std::string m_currentSet;
    ItemPtr m_activeWidgetItem;
    // Guarded: the tree or the registered widget may be destroyed while its set is on show.
    QPointer<QTreeWidget> mp_listWidget;
    QPointer<QWidget> mp_currentWidget;
    std::int64_t m_orderCounter = 0;
    bool m_clearPending = false;
};

extern ActionSetToolBar* actionBar;
