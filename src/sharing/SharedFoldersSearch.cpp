// Answers to other users' searches: matching the share index and building the reply.
#include "sharing/SharedFoldersManager.h"

#include "sharing/SearchParser.h"
#include "sharing/SharedFoldersPrivate.h"
#include "sharing/UploadQueueState.h"
#include "store/Settings.h"
#include "stream/Compression.h"
#include "stream/Log.h"
#include "stream/StreamOps.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <map>
#include <unordered_map>
#include <vector>

using namespace SharedFoldersPrivate;

namespace {

const QString kSearch = QStringLiteral("Search");

} // namespace

void SharedFoldersManager::OnDNetSearchRequest(
    std::string i_user, quint32 i_req, std::string i_searchText)
{
    ProcessSearch(i_user, i_req, i_searchText);
}

void SharedFoldersManager::ProcessSearch(
    const std::string& i_user, unsigned int i_token, const std::string& i_searchText)
{
    MemStream l_message;
    if (!BuildSearchReply(i_user, i_token, i_searchText, l_message)) {
        return;
    }
    // A searcher that does not read its answers gets no more of them: they would pile up here.
    if (peerMessenger && peerMessenger->PendingOutputTo(i_user) > MaxUnsentAnswerBytes) {
        Log(kSearch, 2,
            QStringLiteral("Not answering user %1: earlier answers are still waiting to be sent")
                .arg(Text(i_user)));
        return;
    }
    Log(kSearch, 1,
        QStringLiteral("Sending search results to user %1 for search string %2")
            .arg(Text(i_user), Text(i_searchText)));
    if (peerMessenger) {
        peerMessenger->SendMessage(i_user, l_message);
    }
}

bool SharedFoldersManager::FindSearchMatches(
    const std::string& i_user, const SearchParser& i_parser, std::vector<Item*>& o_files)
{
    o_files.clear();
    // The index holds words in lower case, so a searcher's capitals must not hide a match.
    std::vector<const ItemSet*> l_wordFiles;
    for (const std::string& l_word : i_parser.GetIncludedTokenSet()) {
        ItemPtr l_token = mp_tokenType->HasItem(LowerAscii(l_word));
        const ItemSet* lp_files = l_token.IsNull() ? nullptr : l_token->Partners(mp_fileType);
        if (!lp_files) {
            return false;
        }
        l_wordFiles.push_back(lp_files);
    }
    if (l_wordFiles.empty()) {
        return false;
    }
    ItemSet l_visible = GetUserSharedFolders(i_user);
    if (l_visible.empty()) {
        return false;
    }
    // The sets are sorted alike, so they are merged in sequence starting from the rarest word;
    // a set far larger than what is left is probed instead of walked.
    std::sort(l_wordFiles.begin(), l_wordFiles.end(),
        [](const ItemSet* ip_a, const ItemSet* ip_b) { return ip_a->size() < ip_b->size(); });
    auto l_intersect = [](auto i_begin, auto i_end, std::size_t i_count, const ItemSet& i_files,
                           std::vector<Item*>& o_kept) {
        o_kept.clear();
        if (i_files.size() / 16 < i_count) {
            std::set_intersection(i_begin, i_end, i_files.begin(), i_files.end(),
                std::back_inserter(o_kept), std::less<Item*>());
            return;
        }
        for (auto l_file = i_begin; l_file != i_end; ++l_file) {
            if (i_files.contains(*l_file)) {
                o_kept.push_back(*l_file);
            }
        }
    };
    std::vector<Item*> l_candidates;
    if (l_wordFiles.size() > 1) {
        const ItemSet& l_rarest = *l_wordFiles[0];
        l_intersect(
            l_rarest.begin(), l_rarest.end(), l_rarest.size(), *l_wordFiles[1], l_candidates);
        std::vector<Item*> l_kept;
        for (std::size_t l_word = 2; l_word < l_wordFiles.size() && !l_candidates.empty();
             ++l_word) {
            l_intersect(l_candidates.begin(), l_candidates.end(), l_candidates.size(),
                *l_wordFiles[l_word], l_kept);
            l_candidates.swap(l_kept);
        }
    }

    // Exclusions and parts are matched on the name as found on disk, case and all.
    const SearchParser::TokenSet& l_excluded = i_parser.GetExcludedTokenSet();
    const SearchParser::TokenSet& l_parts = i_parser.GetIncludedPartTokenSet();
    const bool l_namesMatter = !l_excluded.empty() || !l_parts.empty();
    std::unordered_map<Item*, bool> l_folderVisible;
    Item* lp_lastFolder = nullptr;
    bool l_lastVisible = false;
    // False once a reply is full: a common word still finds files, and the walk stays short.
    auto l_consider = [&](Item* ip_file) {
        static const std::string l_unread;
        const std::string& l_name = l_namesMatter ? ValueOf(ip_file, mp_nameType) : l_unread;
        for (const std::string& l_word : l_excluded) {
            if (l_name.find(l_word) != std::string::npos) {
                return true;
            }
        }
        for (const std::string& l_part : l_parts) {
            if (l_name.find(l_part) == std::string::npos) {
                return true;
            }
        }
        const ItemSet* lp_folder = ip_file->Partners(mp_folderType);
        if (!lp_folder) {
            return true;
        }
        // Files of one folder mostly come together: the last verdict is kept at hand.
        Item* lp_folderItem = lp_folder->front();
        if (lp_folderItem != lp_lastFolder) {
            auto l_verdict = l_folderVisible.try_emplace(lp_folderItem, false);
            if (l_verdict.second) {
                l_verdict.first->second = IsVisible(lp_folderItem, l_visible);
            }
            lp_lastFolder = lp_folderItem;
            l_lastVisible = l_verdict.first->second;
        }
        if (l_lastVisible) {
            o_files.push_back(ip_file);
        }
        return o_files.size() < MaxSearchResults;
    };
    bool l_roomLeft = true;
    if (l_wordFiles.size() == 1) {
        for (auto l_file = l_wordFiles[0]->begin(); l_roomLeft && l_file != l_wordFiles[0]->end();
             ++l_file) {
            l_roomLeft = l_consider(*l_file);
        }
    } else {
        for (auto l_file = l_candidates.begin(); l_roomLeft && l_file != l_candidates.end();
             ++l_file) {
            l_roomLeft = l_consider(*l_file);
        }
    }
    return !o_files.empty();
}

bool SharedFoldersManager::BuildSearchReply(const std::string& i_user, unsigned int i_token,
    const std::string& i_searchText, MemStream& o_message)
{
    SearchParser l_parser;
    std::vector<Item*> l_files;
    if (!l_parser.SetSearchText(i_searchText) || !FindSearchMatches(i_user, l_parser, l_files)) {
        return false;
    }
    // Keyed by the path as sent, which orders the records and keeps one per path.
    std::map<std::string, FileInfo> l_results;
    for (Item* lp_file : l_files) {
        std::string l_path
            = ToBackslashes(ValueOf(lp_file, mp_folderType) + "/" + ValueOf(lp_file, mp_nameType));
        if (l_results.find(l_path) == l_results.end()) {
            FileInfo l_info = DescribeFile(lp_file, l_path, true);
            l_results.emplace(std::move(l_path), std::move(l_info));
        }
    }
    MemStream l_body;
    Write(l_body, GetSetting("username"));
    Write(l_body, i_token);
    WriteElementCount(l_body, l_results.size());
    for (const auto& l_result : l_results) {
        l_result.second.Write(l_body);
    }
    const unsigned char l_freeSlot
        = !mp_uploadQueueState || mp_uploadQueueState->IsFreeToUpload() ? 1 : 0;
    const unsigned int l_queued = mp_uploadQueueState
        ? static_cast<unsigned int>(mp_uploadQueueState->QueuedUploadCount())
        : 0u;
    Write(l_body, l_freeSlot);
    // Held to what the message carries; a damaged data file can leave anything in the setting.
    const long long l_speed = GetNumberSetting("upload_speed", 0);
    Write(l_body, static_cast<unsigned int>(std::clamp<long long>(l_speed, 0, UINT_MAX)));
    Write(l_body, l_queued);
    Write(l_body, 0u); // the empty trailing list
    o_message = CompressMessage(PeerMessenger::PM_FILE_SEARCH_RESULT, l_body);
    return true;
}
