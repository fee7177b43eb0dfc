// The download queue: adding, statuses, re-queueing, place in line, the uploader's transfer
// request, peer notices, loading, and the downloading side of file connections.
#include "transfers/TransferQueueManager.h"

// In progress: each function below is being written.

void TransferQueueManager::AddDownload(const std::string&, const std::string&, const std::string&, long long) { }
void TransferQueueManager::RemoveDownload(ItemPtr) { }
Item* TransferQueueManager::GetDownloadEntry(const std::string&, const std::string&, const std::string&) { return nullptr; }
Item* TransferQueueManager::FindDownloadEntry(const std::string&, const std::string&, const std::string&) const { return nullptr; }
void TransferQueueManager::SetDownloadEntryStatus(ItemPtr, const std::string&) { }
void TransferQueueManager::QueueDownloadIfUserOnline(ItemPtr) { }
void TransferQueueManager::RequestDownloadPlaceInLine(ItemPtr) { }
void TransferQueueManager::RequestUserDownloadsPlaceInLine(const std::string&) { }
bool TransferQueueManager::IsActivelyDownloadingFromUser(const std::string&) const { return false; }
QString TransferQueueManager::GetDownloadTargetFolder(ItemPtr, bool) const { return QString(); }
QString TransferQueueManager::GetDownloadTargetPath(ItemPtr, bool) const { return QString(); }
bool TransferQueueManager::DoesDownloadItemCompleteFilenameExist(ItemPtr) const { return false; }
void TransferQueueManager::RemoveDownloadDownloadingFolderIfAppropriate(ItemPtr) { }
void TransferQueueManager::OnFileTransferRequest(std::string, int, uint, std::string, qint64) { }
void TransferQueueManager::OnUploadFailedNotification(std::string, std::string) { }
void TransferQueueManager::OnUploadDeniedNotification(std::string, std::string, std::string) { }
void TransferQueueManager::OnDownloadPlaceInLine(std::string, std::string, int) { }
void TransferQueueManager::OnFileConnection(std::string, QTcpSocket*, uint) { }
void TransferQueueManager::OnDownloadProgress(qint64, int) { }
void TransferQueueManager::OnDownloadComplete() { }
void TransferQueueManager::OnDownloadError() { }
void TransferQueueManager::PeriodicCheck() { }
void TransferQueueManager::OnUserOnline(Item*) { }
void TransferQueueManager::DownloadsEveryHalfMinute() { }
void TransferQueueManager::DownloadsLoaded() { }
