/*
 * Mirrors the store in three panes: a type list sorted by name with item counts, a sorted list of
 * the items of the selected types, and a tree of the connections around one clicked item. Paired
 * maps (row to type, entry to item, row to item, item to rows, row to path) let store events find
 * the widgets to update. The store handlers are registered in the constructor and detached first
 * in the destructor. The tree grows lazily: a row whose item reaches types not yet on its path
 * gets a placeholder child, which is replaced by real rows on expansion. Counts are refreshed in
 * one deferred pass.
 */
#include "ui/DataDialog.h"

#include "ui/TextConversion.h"
#include "ui_DataDialog.h"

#include <QListWidgetItem>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidgetItem>
#include <algorithm>
#include <utility>

DataDialog::DataDialog(Data* ip_data, QWidget* ip_parent)
    : QDialog(ip_parent)
    , mp_ui(new Ui::DataDialog)
    , mp_data(ip_data)
{
    mp_ui->setupUi(this);
    // Column 1 has an empty header and shows "null" or "value"; column 2 shows the item count.
    mp_ui->typeList->setColumnCount(3);
    mp_ui->typeList->setHeaderLabels({QStringLiteral("Type"), QString(), QStringLiteral("#")});
    // The type pane keeps its width when the dialog is resized, and the pane beside it takes all
    // the change.
    mp_ui->typeSplitter->setStretchFactor(0, 0);
    mp_ui->typeSplitter->setStretchFactor(1, 1);

    std::map<std::string, Type*> l_types;
    // GetTypes fills a map keyed by name, so the rows arrive already sorted and AddTypeRow's scan
    // puts each new one last.
    mp_data->GetTypes(l_types);
    for (const auto& l_type : l_types)
        AddTypeRow(l_type.second);
    ResizeTypeColumns();
    // The type list gets the width its three columns need; items and connections share the rest.
    int l_typeWidth = 2 * mp_ui->typeList->frameWidth()
        + mp_ui->typeList->verticalScrollBar()->sizeHint().width();
    for (int l_column = 0; l_column < mp_ui->typeList->columnCount(); ++l_column)
        l_typeWidth += mp_ui->typeList->columnWidth(l_column);
    // For example, columns 120+60+40 plus a 2-pixel frame on each side and a 15-pixel scrollbar
    // give 239. A 600-wide dialog then gives 361 to the rest, which never drops below 200.
    mp_ui->typeSplitter->setSizes({l_typeWidth, std::max(width() - l_typeWidth, 200)});

    connect(mp_ui->typeList, &QTreeWidget::itemSelectionChanged, this,
        &DataDialog::OnTypeItemSelectionChanged);
    connect(mp_ui->itemList, &QListWidget::itemClicked, this, &DataDialog::OnItemClicked);
    connect(
        mp_ui->itemDataTree, &QTreeWidget::itemExpanded, this, &DataDialog::OnDataSubItemExpanded);

    // Each handler is passed through Track, and the destructor calls RemoveDataHandlers before
    // deleting the widgets.
    mp_data->m_itemAdded.Add(
        Track(new EventHandler<DataDialog, Item*>(this, &DataDialog::OnItemAdded)));
    mp_data->m_itemRemoved.Add(
        Track(new EventHandler<DataDialog, Item*>(this, &DataDialog::OnItemRemoved)));
    mp_data->m_typeAdded.Add(
        Track(new EventHandler<DataDialog, Type*>(this, &DataDialog::OnTypeAdded)));
    mp_data->m_typeRemoved.Add(
        Track(new EventHandler<DataDialog, Type*>(this, &DataDialog::OnTypeRemoved)));
}

DataDialog::~DataDialog()
{
    // The handlers are detached before mp_ui is deleted, so no store event can touch widgets that
    // are being freed.
    RemoveDataHandlers();
    delete mp_ui;
}

void DataDialog::AddTypeRow(Type* ip_type)
{
    // Rows stay in the order of the type names, also for types made while the window is open.
    int l_index = 0;
    // The scan is linear and stops at the first row whose name is not less than the new one. For
    // example, with rows "a" and "c", a new type "b" is inserted at index 1.
    const int l_count = mp_ui->typeList->topLevelItemCount();
    while (l_index < l_count
        && m_typeOfRow[mp_ui->typeList->topLevelItem(l_index)]->GetName() < ip_type->GetName())
        ++l_index;

    QTreeWidgetItem* lp_row = new QTreeWidgetItem;
    lp_row->setText(0, QString::fromStdString(ip_type->GetName()));
    lp_row->setText(1, ip_type->IsNull() ? QStringLiteral("null   ") : QStringLiteral("value   "));
    mp_ui->typeList->insertTopLevelItem(l_index, lp_row);
    m_typeOfRow[lp_row] = ip_type;
    m_rowOfType[ip_type] = lp_row;
    // This works only because the row was entered in m_rowOfType just above; SetTypeCount ignores
    // any type without a row.
    SetTypeCount(ip_type, ip_type->GetItemCount());
}

void DataDialog::SetTypeCount(Type* ip_type, std::size_t i_count)
{
    auto l_row = m_rowOfType.find(ip_type);
    if (l_row != m_rowOfType.end())
        l_row->second->setText(2, QString::number(i_count));
}

void DataDialog::RefreshCounts()
{
    // The flag is cleared first, so any change after this point schedules a new pass instead of
    // being lost.
    m_countRefreshPending = false;
    for (const auto& l_entry : m_rowOfType)
        SetTypeCount(l_entry.first, l_entry.first->GetItemCount());
    ResizeTypeColumns();
}

void DataDialog::ResizeTypeColumns()
{
    // Sized on demand: a header that follows its contents would measure every row on each
    // count change.
    for (int l_column = 0; l_column < mp_ui->typeList->columnCount(); ++l_column)
        mp_ui->typeList->resizeColumnToContents(l_column);
}

void DataDialog::OnTypeAdded(Type* ip_type)
{
    // A type the constructor has already listed does not get a second row.
    if (!m_rowOfType.count(ip_type))
        AddTypeRow(ip_type);
    ScheduleCountRefresh();
}

void DataDialog::OnTypeRemoved(Type* ip_type)
{
    auto l_row = m_rowOfType.find(ip_type);
    if (l_row == m_rowOfType.end())
        return;
    QTreeWidgetItem* lp_row = l_row->second;
    m_rowOfType.erase(l_row);
    // Both maps are cleared before the row is deleted, so the refill that deletion triggers finds
    // no type for that row.
    m_typeOfRow.erase(lp_row);
    m_selectedTypes.erase(ip_type);
    // Deleting a selected row changes the selection, which refills the item list.
    delete lp_row;
}

void DataDialog::OnTypeItemSelectionChanged()
{
    // The selection is rebuilt from scratch each time, and selected rows with no mapped type are
    // skipped.
    m_selectedTypes.clear();
    for (QTreeWidgetItem* lp_row : mp_ui->typeList->selectedItems()) {
        auto l_type = m_typeOfRow.find(lp_row);
        if (l_type != m_typeOfRow.end())
            m_selectedTypes.insert(l_type->second);
    }

    ClearItemList();
    // Sorted once at the end rather than on every insertion.
    mp_ui->itemList->setSortingEnabled(false);
    for (Type* lp_type : m_selectedTypes) {
        // Items of null types are never listed.
        if (lp_type->IsNull())
            continue;
        for (Item* lp_item : lp_type->GetItems()) {
            if (!lp_item->IsRemoved())
                AddListEntry(lp_item);
        }
    }
    mp_ui->itemList->setSortingEnabled(true);
    mp_ui->itemList->sortItems();
}

void DataDialog::AddListEntry(Item* ip_item)
{
    // An item reported both by a refill and by OnItemAdded still gets only one entry.
    if (m_entryOfItem.count(ip_item))
        return;
    QListWidgetItem* lp_entry = new QListWidgetItem(FromStoreText(ip_item->GetValue()));
    // Sorting is on outside the refill, so an entry added by OnItemAdded lands in its sorted
    // place.
    mp_ui->itemList->addItem(lp_entry);
    m_itemOfEntry[lp_entry] = ip_item;
    m_entryOfItem[ip_item] = lp_entry;
}

void DataDialog::ClearItemList()
{
    mp_ui->itemList->clear();
    m_itemOfEntry.clear();
    m_entryOfItem.clear();
}

void DataDialog::ClearDataTree()
{
    mp_ui->itemDataTree->clear();
    m_itemOfRow.clear();
    m_rowsOfItem.clear();
    m_pathOfRow.clear();
    // This is reset so that OnItemRemoved no longer treats the old item as the one shown.
    mp_shownItem = nullptr;
}

void DataDialog::OnItemClicked(QListWidgetItem* ip_entry)
{
    ClearDataTree();
    auto l_item = m_itemOfEntry.find(ip_entry);
    if (l_item == m_itemOfEntry.end())
        return;
    mp_shownItem = l_item->second;
    // The path starts with the clicked item's own type, so the top level never shows connections
    // back to that type.
    AddConnectionRows(nullptr, mp_shownItem, {mp_shownItem->GetType()->GetName()});
}

void DataDialog::OnDataSubItemExpanded(QTreeWidgetItem* ip_row)
{
    auto l_item = m_itemOfRow.find(ip_row);
    // Only rows that still hold just their placeholder are loaded. A loaded row with one real
    // child returns on the next check, because that child is in m_itemOfRow.
    if (l_item == m_itemOfRow.end() || ip_row->childCount() != 1)
        return;
    QTreeWidgetItem* lp_child = ip_row->child(0);
    if (m_itemOfRow.count(lp_child) || lp_child->text(0) != QLatin1String(UnloadedText))
        return;
    // The placeholder is deleted before the real rows go under the same parent.
    delete lp_child;
    // Copied: the map may grow while the rows are added.
    const std::vector<std::string> l_path = m_pathOfRow[ip_row];
    AddConnectionRows(ip_row, l_item->second, l_path);
}

bool DataDialog::HasConnectionsOffPath(Item* ip_item, const std::vector<std::string>& i_path) const
{
    std::map<Type*, ItemSet> l_connected;
    ip_item->GetConnectedItems(l_connected);
    for (const auto& l_entry : l_connected) {
        // Only the type is checked here, not its partners; any type off the path gives the row a
        // placeholder.
        if (std::find(i_path.begin(), i_path.end(), l_entry.first->GetName()) == i_path.end())
            return true;
    }
    return false;
}

void DataDialog::AddConnectionRows(
    QTreeWidgetItem* ip_parent, Item* ip_item, const std::vector<std::string>& i_path)
{
    std::map<Type*, ItemSet> l_connected;
    ip_item->GetConnectedItems(l_connected);
    // By type name, so the tree reads the same on every run.
    std::map<std::string, std::pair<Type*, const ItemSet*>> l_byName;
    for (const auto& l_entry : l_connected) {
        const std::string& l_name = l_entry.first->GetName();
        // Skipping types already on the path stops cycles. For example, with the path ["user",
        // "user_chat_widget"], a widget row never lists its "user" again.
        if (std::find(i_path.begin(), i_path.end(), l_name) == i_path.end())
            l_byName[l_name] = {l_entry.first, &l_entry.second};
    }

    for (const auto& l_entry : l_byName) {
        Type* lp_type = l_entry.second.first;
        const QString l_typeName = QString::fromStdString(l_entry.first);
        std::vector<std::pair<QString, Item*>> l_rows;
        for (Item* lp_partner : *l_entry.second.second) {
            if (lp_partner->IsRemoved())
                continue;
            // A null type shows only its name, because its items have no value to display.
            const QString l_text = lp_type->IsNull()
                ? QLatin1Char('[') + l_typeName + QLatin1String(", null]")
                : QLatin1Char('[') + l_typeName + QLatin1String("] ")
                    + FromStoreText(lp_partner->GetValue());
            l_rows.emplace_back(l_text, lp_partner);
        }
        // The sort is stable, so rows with equal text keep their order in the set.
        std::stable_sort(l_rows.begin(), l_rows.end(),
            [](const auto& i_a, const auto& i_b) { return i_a.first < i_b.first; });

        std::vector<std::string> l_rowPath = i_path;
        // Every row carries the path plus its own type, so each deeper level excludes every type
        // above it.
        l_rowPath.push_back(l_entry.first);
        for (const auto& l_row : l_rows) {
            QTreeWidgetItem* lp_row = ip_parent ? new QTreeWidgetItem(ip_parent)
                                                : new QTreeWidgetItem(mp_ui->itemDataTree);
            lp_row->setText(0, l_row.first);
            m_itemOfRow[lp_row] = l_row.second;
            // One item can appear in several rows, reached through different paths, so each item
            // maps to a set of rows.
            m_rowsOfItem[l_row.second].insert(lp_row);
            m_pathOfRow[lp_row] = l_rowPath;
            if (HasConnectionsOffPath(l_row.second, l_rowPath))
                (new QTreeWidgetItem(lp_row))->setText(0, QLatin1String(UnloadedText));
        }
    }
}

void DataDialog::ForgetRow(QTreeWidgetItem* ip_row)
{
    // Children are forgotten before their parent, and placeholders return early because they are
    // not in m_itemOfRow.
    for (int l_index = 0; l_index < ip_row->childCount(); ++l_index)
        ForgetRow(ip_row->child(l_index));
    auto l_item = m_itemOfRow.find(ip_row);
    if (l_item == m_itemOfRow.end())
        return;
    auto l_rows = m_rowsOfItem.find(l_item->second);
    if (l_rows != m_rowsOfItem.end()) {
        l_rows->second.erase(ip_row);
        // Empty sets are removed, so m_rowsOfItem holds only items that are still shown.
        if (l_rows->second.empty())
            m_rowsOfItem.erase(l_rows);
    }
    m_itemOfRow.erase(l_item);
    m_pathOfRow.erase(ip_row);
}

void DataDialog::OnItemAdded(Item* ip_item)
{
    Type* lp_type = ip_item->GetType();
    // Hidden, the window is kept for the whole run: a share scan making many items then
    // costs one recount instead of a row update per item.
    if (isVisible())
        SetTypeCount(lp_type, lp_type->GetItemCount());
    ScheduleCountRefresh();
    // A new item of a selected non-null type appears in the list at once.
    if (!lp_type->IsNull() && m_selectedTypes.count(lp_type))
        AddListEntry(ip_item);
}

void DataDialog::OnItemRemoved(Item* ip_item)
{
    auto l_entry = m_entryOfItem.find(ip_item);
    if (l_entry != m_entryOfItem.end()) {
        QListWidgetItem* lp_entry = l_entry->second;
        m_entryOfItem.erase(l_entry);
        m_itemOfEntry.erase(lp_entry);
        // Deleting the entry also takes it out of the list widget.
        delete lp_entry;
    }

    if (ip_item == mp_shownItem) {
        // If the shown item itself goes, the whole tree goes with it.
        ClearDataTree();
    } else {
        auto l_rows = m_rowsOfItem.find(ip_item);
        if (l_rows != m_rowsOfItem.end()) {
            // The set is copied because ForgetRow erases from the original while the loop runs.
            const std::set<QTreeWidgetItem*> l_shown = l_rows->second;
            for (QTreeWidgetItem* lp_row : l_shown) {
                // A row may have gone already with an ancestor row.
                if (!m_itemOfRow.count(lp_row))
                    continue;
                ForgetRow(lp_row);
                // Deleting a row also deletes its children, and that is why a later row in l_shown
                // may already be gone.
                delete lp_row;
            }
        }
    }

    // The item is still listed in its type while it is being removed.
    if (isVisible()) {
        Type* lp_type = ip_item->GetType();
        const std::size_t l_count = lp_type->GetItemCount();
        // For example, a type that still lists 5 items, including the one leaving, shows 4. A
        // count of 0 stays 0 instead of wrapping around.
        SetTypeCount(lp_type, l_count > 0 ? l_count - 1 : 0);
    }
    // Removals nested in this one are listed meanwhile: recount once they are all done.
    ScheduleCountRefresh();
}

void DataDialog::ScheduleCountRefresh()
{
    // Many store events in one pass of the event loop share a single refresh.
    if (m_countRefreshPending)
        return;
    m_countRefreshPending = true;
    // A zero-time timer with this as its context runs after the current events are done, and it
    // does not run if the dialog has been destroyed.
    QTimer::singleShot(0, this, [this]() { RefreshCounts(); });
}
