#pragma once

// What a search reply says about this client's upload queue. The upload queue implements it and
// installs itself with SharedFoldersManager::SetUploadQueueState (and removes itself, with a
// null pointer, before it goes away). While none is installed nothing can be queued, so replies
// say a slot is free and the queue is empty.
class UploadQueueState
{
public:
    virtual ~UploadQueueState() = default;
    virtual bool IsFreeToUpload() const = 0;
    virtual int QueuedUploadCount() const = 0;
};
