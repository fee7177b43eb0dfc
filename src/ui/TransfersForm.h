#pragma once

#include "store/Data.h"
#include "store/DataSaver.h"

#include <QPoint>
#include <QWidget>
#include <string>

class QCheckBox;
class QSpinBox;
class QTreeWidget;
class QTreeWidgetItem;

namespace Ui {
class TransfersForm;
}

// The "Transfers" page: the downloads and uploads trees (user, folder, file) of the transfer
// queue manager's entries, the upload speed limit controls and the removal of transfers. Rows
// are tied to their entries through node items whose values are the rows' addresses.
class TransfersForm : public QWidget, public DataHandler, public DataLoadedEventHandler
{
    Q_OBJECT

public:
    enum Column {
        UserColumn = 0,
        FolderColumn = 1,
        FileColumn = 2,
        StatusColumn = 3,
        ProgressColumn = 4,
        SpeedColumn = 5,
        SizeColumn = 6,
        PlaceColumn = 7
    };
    explicit TransfersForm(QWidget* ip_parent = nullptr);
    ~TransfersForm() override;

    // Needs the transfer queue manager and the server's user schema.
    void Init();
    void DataLoaded() override;

    static std::string GetDownloadEntriesAggregateStatus(const ItemSet& i_entries);

    QTreeWidget* GetDownloadsList() const;
    QTreeWidget* GetUploadsList() const;
    QCheckBox* GetUploadLimitCheckBox() const;
    QSpinBox* GetUploadLimitSpinBox() const;

public slots:
    void OnDownloadProgress(ItemPtr i_entry);
    void OnUploadProgress(ItemPtr i_entry);
    void OnTransfersLoaded();
    void OnActionBarTriggered(const std::string& i_action);
    void OnUploadSpeedLimitSpinValueChanged(int i_value);
    void OnUploadSpeedLimitCheckStateChanged(int i_state);
    void OnDownloadsContextMenuRequested(const QPoint& i_position);
    void OnUploadsContextMenuRequested(const QPoint& i_position);

private:
    void OnDownloadEntryAdded(Item* ip_entry);
    void OnDownloadEntryRemoved(Item* ip_entry);
    void OnDownloadEntryStatusChange(ConnectionInfo& i_info);
    void OnUploadEntryAdded(Item* ip_entry);
    void OnUploadEntryRemoved(Item* ip_entry);
    void OnUploadEntryStatusChange(ConnectionInfo& i_info);
    void OnUserOnline(Item* ip_user);
    void OnUserOffline(Item* ip_user);
    void OnDownloadPlaceInLine(Item* ip_entry);

    ItemSet GetNodeDownloadEntryItems(QTreeWidgetItem* ip_row) const;
    ItemSet GetNodeUploadEntryItems(QTreeWidgetItem* ip_row) const;
    // The entries of a file row, or of every file row beneath a folder or user row.
    ItemSet GetNodeEntryItems(
        QTreeWidgetItem* ip_row, const char* ip_nodeType, const char* ip_entryType) const;
    QTreeWidgetItem* GetDownloadNodeUserNode(QTreeWidgetItem* ip_row) const;
    QTreeWidgetItem* GetUploadNodeUserNode(QTreeWidgetItem* ip_row) const;
    void UpdateDownloadAggregates(QTreeWidgetItem* ip_fileRow);
    void RemoveFirstSelectedDownloads();
    void RemoveFinishedUploads(QTreeWidgetItem* ip_row);
    void ShowUserMenu(QTreeWidget* ip_list, QTreeWidgetItem* ip_userRow, const char* ip_nodeType,
        const QPoint& i_position);
    static void ShowProgress(QTreeWidgetItem* ip_row, qint64 i_position, long long i_size,
        const qint32* ip_bytesPerSecond);

    Ui::TransfersForm* mp_ui;
    bool m_transfersLoaded = false;
};
