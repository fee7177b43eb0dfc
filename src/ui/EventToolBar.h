#pragma once

#include <QString>
#include <QToolBar>

class QAction;

// Collects one button per pending event (a message, an arrived share list); pressing it brings
// the widget concerned to the front. A widget's button goes away with the widget.
class EventToolBar : public QToolBar
{
    Q_OBJECT

public:
    explicit EventToolBar(QWidget* ip_parent = nullptr);
    ~EventToolBar() override;

    // Nothing when the widget already has a pending event.
    void AddEvent(const QString& i_text, const QString& i_icon, QWidget* ip_widget);
    bool IsShowingPlaceholder() const { return m_showingPlaceholder; }
    // The pending event button of the widget, or null.
    QAction* EventAction(QWidget* ip_widget) const;

public slots:
    void OnActionTriggered();

private slots:
    void OnWidgetDestroyed(QObject* ip_object);

private:
    void RemoveEventAction(QAction* ip_action);

    bool m_showingPlaceholder = false;
    QAction* mp_placeholder = nullptr;
};

extern EventToolBar* eventToolBar;
