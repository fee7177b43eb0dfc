// The upload queue: queue requests, the one slot in order of arrival, the transfer request and
// its answer, statuses and time-outs, the speed limit, and the uploading side of file
// connections.
#include "transfers/TransferQueueManager.h"

// In progress: each function below is being written.

void TransferQueueManager::StartNewUploads() { }
void TransferQueueManager::SetUploadEntryStatus(ItemPtr, const std::string&) { }
void TransferQueueManager::RemoveUpload(ItemPtr) { }
bool TransferQueueManager::IsFreeToUpload() const { return true; }
int TransferQueueManager::QueuedUploadCount() const { return 0; }
int TransferQueueManager::GetUploadSpeed() { return 0; }
void TransferQueueManager::DetermineUploadSpeedLimit() { }
void TransferQueueManager::SetUploadSpeedLimit(int) { }
void TransferQueueManager::EnableUploadSpeedLimit(bool) { }
void TransferQueueManager::OnQueueUploadRequested(std::string, std::string) { }
void TransferQueueManager::OnFileTransferResponse(std::string, uint, bool, bool, qint64, std::string) { }
void TransferQueueManager::OnFileConnectionAccepted(std::string, QTcpSocket*) { }
void TransferQueueManager::OnUploadProgress(qint64, int) { }
void TransferQueueManager::OnUploadComplete() { }
void TransferQueueManager::OnUploadError() { }
void TransferQueueManager::UploadsEveryHalfMinute() { }
