/*
 * Builds a client data file from command-line style options. Parse fills the seed's fields from
 * option and value pairs, Arguments turns the fields back into such pairs, and Write saves them.
 * Write clears the global store d and creates the managers so their types exist. It then fills in
 * settings, the user list, shares, rooms, wishes and downloads, saves through DataSaver and clears
 * d again. Because d is global, Write leaves it empty whatever it held before.
 */
#include "DataFileSeed.h"

#include "dnet/DNetManager.h"
#include "peer/PeerMessenger.h"
#include "server/Server.h"
#include "sharing/SharedFoldersManager.h"
#include "store/Data.h"
#include "store/DataSaver.h"
#include "store/Settings.h"
#include "transfers/TransferQueueManager.h"

#include <QObject>
#include <QStringList>

#include <memory>

namespace {

// The managers in the order the program makes them, each registering its saved types.
struct Managers
{
    // Owns every manager as a child, so leaving Write's inner scope deletes them before d is
    // cleared.
    QObject m_owner;
    // Collects the names of the types to save. Besides those the managers add, global,
    // global_value and wish_list_item are added by hand in the constructor.
    DataSaver m_saver;
    Server* mp_server = nullptr;
    TransferQueueManager* mp_transfers = nullptr;

    Managers()
    {
        mp_server = new Server(&m_owner);
        mp_server->CreateData();
        new PeerMessenger(&m_owner);
        CreateSettingsTypes();
        m_saver.m_savedTypes.insert("global");
        m_saver.m_savedTypes.insert("global_value");
        d.NewType("wish_list_item", true, false, true);
        m_saver.m_savedTypes.insert("wish_list_item");
        new DNetManager(&m_owner);
        new SharedFoldersManager(&m_owner);
        mp_transfers = new TransferQueueManager(&m_owner);
    }
};

// Empty pieces are dropped: "a,,b," gives a and b, and an empty text gives no parts.
std::vector<std::string> Split(const std::string& i_text, char i_separator)
{
    std::vector<std::string> l_parts;
    for (const QString& l_part :
        QString::fromStdString(i_text).split(QLatin1Char(i_separator), Qt::SkipEmptyParts))
        l_parts.push_back(l_part.toStdString());
    return l_parts;
}

} // namespace

bool DataFileSeed::Write(const QString& i_path, QString& o_error) const
{
    if (m_user.empty()) {
        o_error = QStringLiteral("a user name is needed");
        return false;
    }
    // Cleared first so nothing already in d ends up in the file.
    d.Clear();
    bool l_saved = false;
    {
        Managers l_managers;
        SetSetting("username", m_user);
        SetSetting("password", m_password);
        SetSetting("use_upnp", m_upnp ? "yes" : "no");
        SetSetting("listening_port", Value(m_listeningPort));
        if (!m_downloadFolder.empty())
            SetSetting("download_folder", m_downloadFolder);
        // The limit and its enabled flag are set together, and only when the limit is above 0; 0
        // or a negative value leaves both unset.
        if (m_uploadLimit > 0) {
            SetSetting("upload_speed_limit", Value(m_uploadLimit));
            SetSetting("upload_speed_limit_enabled", "yes");
        }

        // Each listed user gets an in_user_list item linked to each of its groups; a user with no
        // groups gets the item and no links.
        for (const auto& l_listed : m_userList) {
            Item* lp_entry = d.GetType("user")->GetItem(l_listed.first)->NewItem("in_user_list");
            for (const std::string& l_group : l_listed.second)
                lp_entry->Connect(d.GetType("user_list_group")->GetItem(l_group));
        }
        for (const Share& l_share : m_shares) {
            Item* lp_folder = d.GetType("shared_folder")->GetItem(l_share.m_path);
            // Everyone and UserList shares link to the single global null item of their type; a
            // Groups share links to one item per group, so with an empty group list it gets no
            // link at all.
            switch (l_share.m_access) {
            case Share::Access::Everyone:
                lp_folder->Connect(d.GetType("shared_public")->GetGlobalNullItem());
                break;
            case Share::Access::UserList:
                lp_folder->Connect(d.GetType("shared_userlist")->GetGlobalNullItem());
                break;
            case Share::Access::Groups:
                for (const std::string& l_group : l_share.m_groups)
                    lp_folder->Connect(d.GetType("user_list_group")->GetItem(l_group));
                break;
            }
        }
        for (const std::string& l_room : m_autoJoinRooms)
            d.GetType("room")->GetItem(l_room)->NewItem("room_autojoin");
        for (const std::string& l_wish : m_wishes)
            d.GetType("wish_list_item")->GetItem(l_wish);
        for (const Download& l_download : m_downloads)
            l_managers.mp_transfers->AddDownload(l_download.m_user, l_download.m_fileName,
                l_download.m_remoteFolder, l_download.m_size);

        l_saved = l_managers.m_saver.Save(&d, i_path.toLocal8Bit().constData());
    }
    // Cleared after saving whether or not the save worked.
    d.Clear();
    if (!l_saved)
        o_error = QStringLiteral("cannot write %1").arg(i_path);
    return l_saved;
}

// Options come in pairs, and each one needs a value, --upnp included. Repeated single-value
// options keep the last value, while list options accumulate. Parse stops at the first error, and
// fields set before it stay set.
bool DataFileSeed::Parse(const std::vector<std::string>& i_arguments, QString& o_error)
{
    for (std::size_t l_index = 0; l_index < i_arguments.size(); ++l_index) {
        const std::string& l_option = i_arguments[l_index];
        // A lone trailing option, such as {"--user"}, fails here before any field is touched.
        if (l_index + 1 >= i_arguments.size()) {
            o_error = QStringLiteral("%1 needs a value").arg(QString::fromStdString(l_option));
            return false;
        }
        const std::string& l_value = i_arguments[++l_index];
        // Only the numeric options can clear this flag; it is checked once, after the option has
        // been handled.
        bool l_number = true;
        if (l_option == "--user") {
            m_user = l_value;
        } else if (l_option == "--password") {
            m_password = l_value;
        } else if (l_option == "--port") {
            m_listeningPort = QString::fromStdString(l_value).toInt(&l_number);
        } else if (l_option == "--download-folder") {
            m_downloadFolder = l_value;
        } else if (l_option == "--upload-limit") {
            m_uploadLimit = QString::fromStdString(l_value).toInt(&l_number);
        } else if (l_option == "--upnp") {
            if (l_value != "yes" && l_value != "no") {
                o_error = QStringLiteral("--upnp wants yes or no, not %1")
                              .arg(QString::fromStdString(l_value));
                return false;
            }
            m_upnp = l_value == "yes";
        } else if (l_option == "--autojoin") {
            m_autoJoinRooms.push_back(l_value);
        } else if (l_option == "--wish") {
            m_wishes.push_back(l_value);
        } else if (l_option == "--share" || l_option == "--share-userlist") {
            Share l_share;
            l_share.m_path = l_value;
            if (l_option == "--share-userlist")
                l_share.m_access = Share::Access::UserList;
            m_shares.push_back(l_share);
        } else if (l_option == "--share-groups") {
            // PATH=GROUP,GROUP
            const std::size_t l_equals = l_value.rfind('=');
            if (l_equals == std::string::npos) {
                o_error = QStringLiteral("--share-groups wants PATH=GROUP[,GROUP]");
                return false;
            }
            Share l_share;
            l_share.m_path = l_value.substr(0, l_equals);
            l_share.m_access = Share::Access::Groups;
            l_share.m_groups = Split(l_value.substr(l_equals + 1), ',');
            m_shares.push_back(l_share);
        } else if (l_option == "--list-user") {
            // NAME or NAME=GROUP,GROUP
            const std::size_t l_equals = l_value.find('=');
            m_userList[l_value.substr(0, l_equals)] = l_equals == std::string::npos
                ? std::vector<std::string>()
                : Split(l_value.substr(l_equals + 1), ',');
        } else if (l_option == "--download") {
            // USER|REMOTE FOLDER|FILE NAME|SIZE
            const QStringList l_parts = QString::fromStdString(l_value).split(QLatin1Char('|'));
            // split keeps empty parts, so an empty field passes, but exactly four parts are
            // needed: a name that contains '|' makes more.
            if (l_parts.size() != 4) {
                o_error = QStringLiteral("--download wants USER|FOLDER|FILE|SIZE");
                return false;
            }
            Download l_download;
            l_download.m_user = l_parts.at(0).toStdString();
            l_download.m_remoteFolder = l_parts.at(1).toStdString();
            l_download.m_fileName = l_parts.at(2).toStdString();
            l_download.m_size = l_parts.at(3).toLongLong(&l_number);
            m_downloads.push_back(l_download);
        } else {
            o_error = QStringLiteral("unknown option %1").arg(QString::fromStdString(l_option));
            return false;
        }
        if (!l_number) {
            o_error = QStringLiteral("%1 wants a number, not %2")
                          .arg(QString::fromStdString(l_option), QString::fromStdString(l_value));
            return false;
        }
    }
    return true;
}

// Mirrors Parse: user, password and port always come out, and the other options only when set.
// --upnp appears only when it is true, and an upload limit only when above 0.
std::vector<std::string> DataFileSeed::Arguments() const
{
    std::vector<std::string> l_arguments {
        "--user", m_user, "--password", m_password, "--port", std::to_string(m_listeningPort)};
    auto l_add = [&l_arguments](const char* ip_option, const std::string& i_value) {
        l_arguments.push_back(ip_option);
        l_arguments.push_back(i_value);
    };
    // Joins with commas between parts and none at the end: friends and work give "friends,work".
    auto l_joined = [](const std::vector<std::string>& i_parts) {
        std::string l_text;
        for (const std::string& l_part : i_parts)
            l_text += (l_text.empty() ? "" : ",") + l_part;
        return l_text;
    };
    if (!m_downloadFolder.empty())
        l_add("--download-folder", m_downloadFolder);
    if (m_uploadLimit > 0)
        l_add("--upload-limit", std::to_string(m_uploadLimit));
    if (m_upnp)
        l_add("--upnp", "yes");
    for (const std::string& l_room : m_autoJoinRooms)
        l_add("--autojoin", l_room);
    for (const std::string& l_wish : m_wishes)
        l_add("--wish", l_wish);
    for (const Share& l_share : m_shares) {
        switch (l_share.m_access) {
        case Share::Access::Everyone:
            l_add("--share", l_share.m_path);
            break;
        case Share::Access::UserList:
            l_add("--share-userlist", l_share.m_path);
            break;
        case Share::Access::Groups:
            l_add("--share-groups", l_share.m_path + "=" + l_joined(l_share.m_groups));
            break;
        }
    }
    // Comes out in the map's name order, not in the order the users were given.
    for (const auto& l_listed : m_userList)
        l_add("--list-user",
            l_listed.second.empty() ? l_listed.first
                                    : l_listed.first + "=" + l_joined(l_listed.second));
    for (const Download& l_download : m_downloads)
        l_add("--download",
            l_download.m_user + "|" + l_download.m_remoteFolder + "|" + l_download.m_fileName + "|"
                + std::to_string(l_download.m_size));
    return l_arguments;
}
