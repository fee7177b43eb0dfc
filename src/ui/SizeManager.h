#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QEvent;
class QSplitter;
class QTreeWidget;
class QWidget;

// A window whose geometry the size manager remembers.
class ResizableWindow : public QObject
{
    Q_OBJECT

public:
    explicit ResizableWindow(QObject* ip_parent = nullptr);

    virtual int GetX() const = 0;
    virtual int GetY() const = 0;
    virtual int GetWidth() const = 0;
    virtual int GetHeight() const = 0;
    virtual void SetPosition(int i_x, int i_y) = 0;
    virtual void SetSize(int i_width, int i_height) = 0;

signals:
    void WindowMoved(int i_x, int i_y);
    void WindowResized(int i_width, int i_height);
};

// The ResizableWindow of a top-level widget: geometry without the frame, and the widget's move
// and resize events reported except while it is maximised. A window's own proxy derives from it:
//     class SizeProxy : public WidgetSizeProxy { using WidgetSizeProxy::WidgetSizeProxy; };
class WidgetSizeProxy : public ResizableWindow
{
    Q_OBJECT

public:
    explicit WidgetSizeProxy(QWidget* ip_window, QObject* ip_parent = nullptr);

    int GetX() const override;
    int GetY() const override;
    int GetWidth() const override;
    int GetHeight() const override;
    void SetPosition(int i_x, int i_y) override;
    void SetSize(int i_width, int i_height) override;

protected:
    bool eventFilter(QObject* ip_watched, QEvent* ip_event) override;

private:
    QWidget* mp_window;
};

// Remembers, in the store and so across runs, the geometry of windows, the pane sizes of
// splitters and the column widths of tree views, by names the forms choose. Widgets registered
// under one name share one layout and follow each other. Register after the store is loaded.
class SizeManager : public QObject
{
    Q_OBJECT

public:
    explicit SizeManager(QObject* ip_parent = nullptr);
    ~SizeManager() override;

    void RegisterResizableWindow(const QString& i_name, ResizableWindow* ip_window);
    void RegisterTreeWidget(const QString& i_name, QTreeWidget* ip_tree);
    // i_sizes: default pane sizes for a name seen for the first time; may be empty.
    void RegisterSplitter(
        const QString& i_name, QSplitter* ip_splitter, const QList<int>& i_sizes = QList<int>());

public slots:
    void OnWindowMoved(int i_x, int i_y);
    void OnWindowResized(int i_width, int i_height);
    void OnTreeColumnResizedMoved(int i_logicalIndex, int i_oldSize, int i_newSize);
    void OnTreeDestroyed(QObject* ip_object);
    void OnSplitterMoved(int i_position, int i_index);
    void OnSplitterDestroyed(QObject* ip_object);

private slots:
    void OnWindowDestroyed(QObject* ip_object);

private:
    // Set while this object resizes the siblings of a tree or splitter.
    bool m_resizing = false;
};

extern SizeManager* sizeManager;
