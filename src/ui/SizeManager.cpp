/*
 * Saves window geometry, tree column widths and splitter pane sizes in the store under a name,
 * restores them when a widget registers, and keeps the saved numbers current as they change. Each
 * named layout is an item linked to shared number items, and each live widget is an address item
 * linked to its layout, so several widgets can share one name and a change in one is copied to the
 * others. Registering restores stored values when the name is known and otherwise records the
 * current ones; a widget's destroyed signal removes its address item. m_resizing keeps copies made
 * here from being handled again.
 */
#include "ui/SizeManager.h"

#include "store/Data.h"
#include "store/DataSaver.h"
#include "store/Schema.h"
#include "ui/TextConversion.h"

#include <QEvent>
#include <QHeaderView>
#include <QResizeEvent>
#include <QSplitter>
#include <QTreeView>
#include <QTreeWidget>
#include <algorithm>
#include <list>

SizeManager* sizeManager = nullptr;

namespace {

Value AddressOf(const QObject* ip_object)
{
    // Widget items are keyed by address, so each destroyed handler removes the item before a later
    // object can reuse that address.
    return Value(ip_object);
}

// Points the item at the value item of the number; an old value item nobody else uses goes.
void SetNumber(ItemPtr i_item, const char* ip_type, int i_number)
{
    ItemPtr l_old = i_item.HasItem(ip_type);
    ItemPtr l_new = d.GetType(ip_type)->GetItem(Value(i_number));
    // The same value item means the number did not change, so no link is touched.
    if (l_old.Get() == l_new.Get()) {
        return;
    }
    i_item.Connect(l_new);
    if (!l_old.IsNull() && l_old.IsDisconnectedFromAll()) {
        l_old.Remove();
    }
}

// The part (column or pane) of a named layout with a number, made when missing.
ItemPtr Part(ItemPtr i_owner, const char* ip_partType, const char* ip_numberType, int i_number)
{
    ItemPtr l_number = d.GetType(ip_numberType)->GetItem(Value(i_number));
    // Finds the part linked to both the layout and the number; when there is none, a new one is
    // made and linked to both, so later saves fill in missing columns or panes.
    ItemPtr l_part = d.GetItem(i_owner, l_number, ip_partType);
    if (l_part.IsNull()) {
        l_part = d.GetType(ip_partType)->NewItem();
        l_part.Connect(i_owner);
        l_part.Connect(l_number);
    }
    return l_part;
}

// A stored number of the part; i_default when the part has none, as after a damaged data file
// lost it. Held to the 16-bit coordinates of window systems: a damaged file cannot ask for a
// window the size of the address space.
int StoredNumber(ItemPtr i_part, const char* ip_type, int i_default)
{
    constexpr long long l_largest = 32767;
    ItemPtr l_number = i_part.HasItem(ip_type);
    if (l_number.IsNull()) {
        return i_default;
    }
    // For example, a stored 100000 becomes 32767 and -50000 becomes -32767.
    return static_cast<int>(std::clamp<long long>(l_number.AsInt64(), -l_largest, l_largest));
}

// The sections of a header that keep a stored width: a stretched last section follows the view.
int StoredSectionCount(const QHeaderView* ip_header)
{
    const int l_count = ip_header->count();
    // For example, three sections with the last one stretched keep two stored widths.
    if (ip_header->stretchLastSection() && l_count > 0) {
        return l_count - 1;
    }
    return l_count;
}

} // namespace

ResizableWindow::ResizableWindow(QObject* ip_parent)
    : QObject(ip_parent)
{ }

WidgetSizeProxy::WidgetSizeProxy(QWidget* ip_window, QObject* ip_parent)
    : ResizableWindow(ip_parent)
    , mp_window(ip_window)
{
    // The filter sees the window's own move and resize events and turns them into WindowMoved and
    // WindowResized.
    mp_window->installEventFilter(this);
}

int WidgetSizeProxy::GetX() const
{
    return mp_window->geometry().x();
}

int WidgetSizeProxy::GetY() const
{
    return mp_window->geometry().y();
}

int WidgetSizeProxy::GetWidth() const
{
    return mp_window->geometry().width();
}

int WidgetSizeProxy::GetHeight() const
{
    return mp_window->geometry().height();
}

void WidgetSizeProxy::SetPosition(int i_x, int i_y)
{
    // The frameless geometry, as the getters read it: move() would place the frame there.
    mp_window->setGeometry(i_x, i_y, mp_window->width(), mp_window->height());
}

void WidgetSizeProxy::SetSize(int i_width, int i_height)
{
    mp_window->resize(i_width, i_height);
}

bool WidgetSizeProxy::eventFilter(QObject* ip_watched, QEvent* ip_event)
{
    // Events of a maximized window are not reported, so the saved geometry keeps the size it had
    // before maximizing.
    if (ip_watched == mp_window && !mp_window->isMaximized()) {
        // The geometry, not the event's position: for a shown window that is the frame's.
        if (ip_event->type() == QEvent::Move) {
            emit WindowMoved(GetX(), GetY());
        } else if (ip_event->type() == QEvent::Resize) {
            const QSize l_size = static_cast<QResizeEvent*>(ip_event)->size();
            emit WindowResized(l_size.width(), l_size.height());
        }
    }
    // Events are only observed and passed on, never consumed.
    return ResizableWindow::eventFilter(ip_watched, ip_event);
}

SizeManager::SizeManager(QObject* ip_parent)
    : QObject(ip_parent)
{
    // The global points at the newest manager; the destructor clears it only while it still points
    // here.
    sizeManager = this;

    EnsureType("sizer_window", true, false);
    EnsureType("sizer_window_widget", true, false);
    EnsureType("sizer_x", false, false);
    EnsureType("sizer_y", false, false);
    EnsureType("sizer_width", false, false);
    EnsureType("sizer_height", false, false);
    EnsureType("sizer_size", false, false);
    EnsureType("sizer_tree", true, false);
    EnsureType("sizer_tree_widget", true, false);
    EnsureType("sizer_tree_column_number", false, false);
    EnsureType("sizer_tree_column", false, true);
    EnsureType("sizer_splitter", true, false);
    EnsureType("sizer_splitter_widget", true, false);
    EnsureType("sizer_splitter_index_number", false, false);
    EnsureType("sizer_splitter_index", false, true);

    EnsureRelation("sizer_window", "sizer_window_widget", One, One);
    for (const char* lp_type : {"sizer_x", "sizer_y", "sizer_width", "sizer_height"}) {
        EnsureRelation("sizer_window", lp_type, One, Many);
    }
    // A tree or splitter layout may be linked to several widget items, and the resize handlers
    // copy sizes to every one of them.
    EnsureRelation("sizer_tree", "sizer_tree_widget", Many, One);
    EnsureRelation("sizer_tree_column", "sizer_tree", One, Many);
    EnsureRelation("sizer_tree_column", "sizer_tree_column_number", One, Many);
    EnsureRelation("sizer_tree_column", "sizer_size", One, Many);
    EnsureRelation("sizer_splitter", "sizer_splitter_widget", Many, One);
    EnsureRelation("sizer_splitter_index", "sizer_splitter", One, Many);
    EnsureRelation("sizer_splitter_index", "sizer_splitter_index_number", One, Many);
    EnsureRelation("sizer_splitter_index", "sizer_size", One, Many);

    if (dataSaver != nullptr) {
        for (const char* lp_type :
            {"sizer_window", "sizer_tree", "sizer_tree_column_number", "sizer_tree_column",
                "sizer_splitter", "sizer_splitter_index_number", "sizer_splitter_index", "sizer_x",
                "sizer_y", "sizer_width", "sizer_height", "sizer_size"}) {
            // The widget address types are left out of the saved set, since an address means
            // nothing in a later run.
            dataSaver->m_savedTypes.insert(lp_type);
        }
        dataSaver->m_numberTypes.insert({"sizer_tree_column_number", "sizer_splitter_index_number",
            "sizer_x", "sizer_y", "sizer_width", "sizer_height", "sizer_size"});
    }
}

SizeManager::~SizeManager()
{
    // The address items are this object's bookkeeping; widgets that outlive it are not watched.
    for (const char* lp_type :
        {"sizer_window_widget", "sizer_tree_widget", "sizer_splitter_widget"}) {
        if (d.HasType(lp_type)) {
            g(lp_type).Remove();
        }
    }
    if (sizeManager == this) {
        sizeManager = nullptr;
    }
}

// Restores a known named layout onto the window, or records the window's current geometry under a
// new name, then links the window's address so later moves and resizes update that layout.
void SizeManager::RegisterResizableWindow(const QString& i_name, ResizableWindow* ip_window)
{
    Type* lp_windowType = d.GetType("sizer_window");
    // HasItem only looks the name up, and GetItem below creates it, so the first registration
    // records the current geometry and later ones restore it.
    ItemPtr l_window = lp_windowType->HasItem(ToStoreText(i_name));
    if (!l_window.IsNull()) {
        // Each stored number falls back to the window's current value when it is missing.
        ip_window->SetPosition(StoredNumber(l_window, "sizer_x", ip_window->GetX()),
            StoredNumber(l_window, "sizer_y", ip_window->GetY()));
        ip_window->SetSize(StoredNumber(l_window, "sizer_width", ip_window->GetWidth()),
            StoredNumber(l_window, "sizer_height", ip_window->GetHeight()));
    } else {
        l_window = lp_windowType->GetItem(ToStoreText(i_name));
        SetNumber(l_window, "sizer_x", ip_window->GetX());
        SetNumber(l_window, "sizer_y", ip_window->GetY());
        SetNumber(l_window, "sizer_width", ip_window->GetWidth());
        SetNumber(l_window, "sizer_height", ip_window->GetHeight());
    }
    // The address link is how the move and resize slots find the layout from sender().
    l_window.Connect(d.GetType("sizer_window_widget")->GetItem(AddressOf(ip_window)));
    // UniqueConnection keeps a window registered twice from running each slot twice per event.
    connect(ip_window, &ResizableWindow::WindowMoved, this, &SizeManager::OnWindowMoved,
        Qt::UniqueConnection);
    connect(ip_window, &ResizableWindow::WindowResized, this, &SizeManager::OnWindowResized,
        Qt::UniqueConnection);
    connect(ip_window, &QObject::destroyed, this, &SizeManager::OnWindowDestroyed,
        Qt::UniqueConnection);
}

void SizeManager::OnWindowMoved(int i_x, int i_y)
{
    // An unregistered or already-removed sender yields a null layout, and nothing is saved.
    ItemPtr l_window
        = d.GetType("sizer_window_widget")->HasItem(AddressOf(sender())).HasItem("sizer_window");
    if (l_window.IsNull()) {
        return;
    }
    SetNumber(l_window, "sizer_x", i_x);
    SetNumber(l_window, "sizer_y", i_y);
}

void SizeManager::OnWindowResized(int i_width, int i_height)
{
    ItemPtr l_window
        = d.GetType("sizer_window_widget")->HasItem(AddressOf(sender())).HasItem("sizer_window");
    if (l_window.IsNull()) {
        return;
    }
    SetNumber(l_window, "sizer_width", i_width);
    SetNumber(l_window, "sizer_height", i_height);
}

void SizeManager::OnWindowDestroyed(QObject* ip_object)
{
    // Only the address item goes; the named layout and its numbers stay for the next registration
    // under that name.
    ItemPtr l_widget = d.GetType("sizer_window_widget")->HasItem(AddressOf(ip_object));
    if (!l_widget.IsNull()) {
        l_widget.Remove();
    }
}

// Restores stored column widths under a known name, or records one column record per stored
// section under a new name, then links the tree's address and follows its header.
void SizeManager::RegisterTreeWidget(const QString& i_name, QTreeWidget* ip_tree)
{
    QHeaderView* lp_header = ip_tree->header();
    Type* lp_treeType = d.GetType("sizer_tree");
    ItemPtr l_tree = lp_treeType->HasItem(ToStoreText(i_name));
    if (!l_tree.IsNull()) {
        const std::list<Item*> l_columns
            = l_tree.GetItems("sizer_tree_column").SortNumericBy("sizer_tree_column_number", true);
        for (Item* lp_column : l_columns) {
            ItemPtr l_column(lp_column);
            const int l_section = StoredNumber(l_column, "sizer_tree_column_number", -1);
            // Columns apply in number order, and a missing or out-of-range number, such as column
            // 5 of a three-column header, is skipped; a missing width keeps the current one.
            if (l_section >= 0 && l_section < lp_header->count()) {
                lp_header->resizeSection(l_section,
                    StoredNumber(l_column, "sizer_size", lp_header->sectionSize(l_section)));
            }
        }
    } else {
        l_tree = lp_treeType->GetItem(ToStoreText(i_name));
        const int l_count = StoredSectionCount(lp_header);
        for (int l_section = 0; l_section < l_count; ++l_section) {
            ItemPtr l_column = d.GetType("sizer_tree_column")->NewItem();
            l_column.Connect(l_tree);
            l_column.Connect(d.GetType("sizer_tree_column_number")->GetItem(Value(l_section)));
            SetNumber(l_column, "sizer_size", lp_header->sectionSize(l_section));
        }
    }
    l_tree.Connect(d.GetType("sizer_tree_widget")->GetItem(AddressOf(ip_tree)));
    connect(lp_header, &QHeaderView::sectionResized, this, &SizeManager::OnTreeColumnResizedMoved,
        Qt::UniqueConnection);
    connect(
        ip_tree, &QObject::destroyed, this, &SizeManager::OnTreeDestroyed, Qt::UniqueConnection);
}

// Saves every stored section's width of the tree whose header changed and copies each width to the
// other trees sharing its layout.
void SizeManager::OnTreeColumnResizedMoved(
    int /*i_logicalIndex*/, int /*i_oldSize*/, int /*i_newSize*/)
{
    // Set while other trees are being resized here; their own sectionResized signals come back to
    // this slot and are ignored, so copying does not loop or save twice.
    if (m_resizing) {
        return;
    }
    auto* lp_header = qobject_cast<QHeaderView*>(sender());
    // A tree view's header is a child of the view, so its parent gives the address the tree was
    // registered under.
    QObject* lp_tree = lp_header != nullptr ? lp_header->parent() : nullptr;
    ItemPtr l_widget = d.GetType("sizer_tree_widget")->HasItem(AddressOf(lp_tree));
    ItemPtr l_tree = l_widget.HasItem("sizer_tree");
    if (l_tree.IsNull()) {
        return;
    }
    const ItemSet l_widgets = l_tree.GetItems("sizer_tree_widget");
    m_resizing = true;
    // All stored sections are saved, not only the resized one, so a layout missing a column record
    // gains it through Part.
    const int l_count = StoredSectionCount(lp_header);
    for (int l_section = 0; l_section < l_count; ++l_section) {
        const int l_width = lp_header->sectionSize(l_section);
        ItemPtr l_column = Part(l_tree, "sizer_tree_column", "sizer_tree_column_number", l_section);
        SetNumber(l_column, "sizer_size", l_width);
        for (Item* lp_other : l_widgets) {
            if (lp_other == l_widget.Get()) {
                continue;
            }
            auto* lp_otherTree = qobject_cast<QTreeView*>(ItemPtr(lp_other).AsPointer<QObject>());
            // A tree with fewer sections keeps its own extra columns untouched.
            if (lp_otherTree != nullptr && l_section < lp_otherTree->header()->count()) {
                lp_otherTree->header()->resizeSection(l_section, l_width);
            }
        }
    }
    m_resizing = false;
}

void SizeManager::OnTreeDestroyed(QObject* ip_object)
{
    ItemPtr l_widget = d.GetType("sizer_tree_widget")->HasItem(AddressOf(ip_object));
    if (!l_widget.IsNull()) {
        l_widget.Remove();
    }
}

// Like RegisterTreeWidget for splitter panes; i_sizes, when not empty, is recorded for a new name
// instead of the splitter's current sizes.
void SizeManager::RegisterSplitter(
    const QString& i_name, QSplitter* ip_splitter, const QList<int>& i_sizes)
{
    Type* lp_splitterType = d.GetType("sizer_splitter");
    ItemPtr l_splitter = lp_splitterType->HasItem(ToStoreText(i_name));
    if (!l_splitter.IsNull()) {
        const std::list<Item*> l_panes = l_splitter.GetItems("sizer_splitter_index")
                                             .SortNumericBy("sizer_splitter_index_number", true);
        const QList<int> l_current = ip_splitter->sizes();
        QList<int> l_sizes;
        for (Item* lp_pane : l_panes) {
            const int l_index = l_sizes.size();
            // Panes apply in index order; a pane without a stored size keeps the splitter's
            // current size at that position, or 0 past its last pane.
            l_sizes.append(StoredNumber(
                lp_pane, "sizer_size", l_index < l_current.size() ? l_current[l_index] : 0));
        }
        ip_splitter->setSizes(l_sizes);
    } else {
        l_splitter = lp_splitterType->GetItem(ToStoreText(i_name));
        const QList<int> l_sizes = i_sizes.isEmpty() ? ip_splitter->sizes() : i_sizes;
        for (int l_index = 0; l_index < l_sizes.size(); ++l_index) {
            ItemPtr l_pane = d.GetType("sizer_splitter_index")->NewItem();
            l_pane.Connect(l_splitter);
            l_pane.Connect(d.GetType("sizer_splitter_index_number")->GetItem(Value(l_index)));
            SetNumber(l_pane, "sizer_size", l_sizes[l_index]);
        }
    }
    l_splitter.Connect(d.GetType("sizer_splitter_widget")->GetItem(AddressOf(ip_splitter)));
    connect(ip_splitter, &QSplitter::splitterMoved, this, &SizeManager::OnSplitterMoved,
        Qt::UniqueConnection);
    connect(ip_splitter, &QObject::destroyed, this, &SizeManager::OnSplitterDestroyed,
        Qt::UniqueConnection);
}

// Saves the moved splitter's pane sizes and copies them to the other splitters that share its
// layout.
void SizeManager::OnSplitterMoved(int /*i_position*/, int /*i_index*/)
{
    if (m_resizing) {
        return;
    }
    auto* lp_splitter = qobject_cast<QSplitter*>(sender());
    ItemPtr l_widget = d.GetType("sizer_splitter_widget")->HasItem(AddressOf(lp_splitter));
    ItemPtr l_splitter = l_widget.HasItem("sizer_splitter");
    // A sender that is not a splitter, or one not registered, is ignored.
    if (lp_splitter == nullptr || l_splitter.IsNull()) {
        return;
    }
    // Every pane's size is saved, since moving one handle changes two panes.
    const QList<int> l_sizes = lp_splitter->sizes();
    for (int l_index = 0; l_index < l_sizes.size(); ++l_index) {
        ItemPtr l_pane
            = Part(l_splitter, "sizer_splitter_index", "sizer_splitter_index_number", l_index);
        SetNumber(l_pane, "sizer_size", l_sizes[l_index]);
    }
    // Here the flag covers only the copy to the other splitters, after the sizes are saved.
    m_resizing = true;
    for (Item* lp_other : l_splitter.GetItems("sizer_splitter_widget")) {
        if (lp_other == l_widget.Get()) {
            continue;
        }
        auto* lp_otherSplitter = qobject_cast<QSplitter*>(ItemPtr(lp_other).AsPointer<QObject>());
        if (lp_otherSplitter != nullptr) {
            lp_otherSplitter->setSizes(l_sizes);
        }
    }
    m_resizing = false;
}

void SizeManager::OnSplitterDestroyed(QObject* ip_object)
{
    // As with trees, only the address item goes and the stored pane sizes stay.
    ItemPtr l_widget = d.GetType("sizer_splitter_widget")->HasItem(AddressOf(ip_object));
    if (!l_widget.IsNull()) {
        l_widget.Remove();
    }
}
