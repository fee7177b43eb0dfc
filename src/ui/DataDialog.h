#pragma once

#include "store/Data.h"

#include <QDialog>
#include <map>
#include <set>
#include <string>
#include <vector>

class QListWidgetItem;
class QTreeWidgetItem;

namespace Ui {
class DataDialog;
}

// An inspection window over the whole store: its types, the items of chosen types, and the
// connections around a chosen item, expandable level by level. It follows the store live.
class DataDialog : public QDialog, public DataHandler
{
    Q_OBJECT

public:
    static constexpr const char* UnloadedText = "~~unloaded~~";

    DataDialog(Data* ip_data, QWidget* ip_parent = nullptr);
    ~DataDialog() override;

public slots:
    void OnTypeItemSelectionChanged();
    void OnItemClicked(QListWidgetItem* ip_entry);
    void OnDataSubItemExpanded(QTreeWidgetItem* ip_row);

private:
    void OnItemAdded(Item* ip_item);
    void OnItemRemoved(Item* ip_item);
    void OnTypeAdded(Type* ip_type);
    void OnTypeRemoved(Type* ip_type);

    void AddTypeRow(Type* ip_type);
    void SetTypeCount(Type* ip_type, std::size_t i_count);
    void RefreshCounts();
    void ScheduleCountRefresh();
    void ResizeTypeColumns();
    void AddListEntry(Item* ip_item);
    void ClearItemList();
    void ClearDataTree();
    // Rows for the item's connections under the parent (the top level when null), skipping
    // the types already on the path.
    void AddConnectionRows(
        QTreeWidgetItem* ip_parent, Item* ip_item, const std::vector<std::string>& i_path);
    bool HasConnectionsOffPath(Item* ip_item, const std::vector<std::string>& i_path) const;
    // Forgets a row and all rows below it; the caller deletes the row.
    void ForgetRow(QTreeWidgetItem* ip_row);

    Ui::DataDialog* mp_ui;
    Data* mp_data;
    std::map<QTreeWidgetItem*, Type*> m_typeOfRow;
    std::map<Type*, QTreeWidgetItem*> m_rowOfType;
    std::set<Type*> m_selectedTypes;
    std::map<QListWidgetItem*, Item*> m_itemOfEntry;
    std::map<Item*, QListWidgetItem*> m_entryOfItem;
    std::map<QTreeWidgetItem*, Item*> m_itemOfRow;
    std::map<Item*, std::set<QTreeWidgetItem*>> m_rowsOfItem;
    std::map<QTreeWidgetItem*, std::vector<std::string>> m_pathOfRow;
    // The item whose neighbourhood the connection tree shows.
    Item* mp_shownItem = nullptr;
    bool m_countRefreshPending = false;
};
