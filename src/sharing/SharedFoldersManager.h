#pragma once

#include "store/DataHandler.h"
#include "store/ItemPtr.h"
#include "store/ItemSet.h"

#include <QObject>
#include <QString>
#include <set>
#include <string>
#include <utility>
#include <vector>

class Item;
class Type;
class MP3Scanner;
class QThread;

// The index of the user's shared files, kept in the store: each file is an item linked to its
// name, folder, size and search tokens. It is rebuilt from disk at start-up and on request.
class SharedFoldersManager : public QObject, public DataHandler
{
    Q_OBJECT

public:
    explicit SharedFoldersManager(QObject* ip_parent = nullptr);
    ~SharedFoldersManager() override;

    // After the saved store is loaded: index every shared folder and watch for new ones.
    void Init();
    void RescanShares();
    void AddSharedFiles(const std::string& i_shareRoot, const std::string& i_folder);
    void TokenizeSharedFile(ItemPtr i_file);
    static bool IsSearchTokenSeparator(unsigned char i_char);
    ItemPtr GetSharedFileItem(const std::string& i_path);
    ItemSet GetUserSharedFolders(const std::string& i_user);
    QString GetFileItemDisplayString(ItemPtr i_file);

    MP3Scanner* GetScanner() const { return mp_scanner; }

signals:
    void SharedFilesRescanned(int i_filesAdded, int i_filesRemoved);
    void MP3ScanRequired(QString i_file);

public slots:
    void OnMP3Scanned(QString i_file, int i_mpegVersion, QString i_channelMode, int i_frequency,
        bool i_isVBR, int i_bitrate);

private:
    void CreateData();
    void ConnectSignals();
    void OnSharedFolderAdded(Item* ip_folder);
    void OnSharedFileNameAdded(Item* ip_name);
    void OnSharedFileFolderAdded(Item* ip_folder);
    void IndexFolder(const std::string& i_shareRoot, const std::string& i_folder);
    void IndexFile(Item* ip_folder, const std::string& i_path, const std::string& i_name,
        long long i_size, ItemSet& io_previousFiles);
    void ConnectTokens(Item* ip_file, const std::string& i_text);

    // Types used for every file, looked up once.
    Type* mp_fileType;
    Type* mp_nameType;
    Type* mp_folderType;
    Type* mp_sizeType;
    Type* mp_tokenType;
    Type* mp_scannedType;
    // The token items of the folder being indexed: the files of one folder share them.
    // Kept only while a folder is being indexed, as the collector may remove tokens between.
    std::string m_tokenFolder;
    std::vector<Item*> m_folderTokens;
    int m_indexDepth = 0;

    QThread* mp_scannerThread;
    MP3Scanner* mp_scanner;
    int m_filesAdded = 0;
    int m_filesRemoved = 0;
    // Folders (device, inode) already walked under the share root being indexed: a symbolic
    // link back to an ancestor, or two links to each other, must not recurse for ever.
    std::set<std::pair<unsigned long long, unsigned long long>> m_visitedFolders;
};

extern SharedFoldersManager* sharedFoldersManager;
