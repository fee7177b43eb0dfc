#pragma once

#include "store/ItemPtr.h"

#include <QString>
#include <QStringList>
#include <QWidget>
#include <string>

class QTreeWidget;
class QTreeWidgetItem;

namespace Ui {
class ShareForm;
}

// The page of one received share: its folder tree, the current folder's files and a filter.
// Rows are linked to the share's records through store items named by the rows' addresses.
class ShareForm : public QWidget
{
    Q_OBJECT

public:
    ShareForm(Item* ip_userShare, QWidget* ip_parent = nullptr);
    ~ShareForm() override;

    // Removes the share's records and the page's own, then deletes the page.
    void Delete();
    // The same while the share item itself is already being removed: no collection runs
    // inside that removal.
    void DeleteForRemovedShare();

    QTreeWidget* GetFolderTree() const;
    QTreeWidget* GetFileList() const;
    ItemPtr GetUserShare() const { return m_userShare; }

public slots:
    void OnCurrentItemChanged(QTreeWidgetItem* ip_current, QTreeWidgetItem* ip_previous);
    void OnFilterTextChanged(QString i_text);
    void OnActionBarTriggered(std::string i_action);
    void OnFileItemChanged(QTreeWidgetItem* ip_current, QTreeWidgetItem* ip_previous);

private:
    bool FilterFolderNode(QTreeWidgetItem* ip_row, QStringList& io_words);
    // Empties the file list and removes this page's file nodes only.
    void ClearFileList();
    void RemoveRecords(bool i_collect);
    static void Download(ItemPtr i_file);

    Ui::ShareForm* mp_ui;
    ItemPtr m_userShare;
};
