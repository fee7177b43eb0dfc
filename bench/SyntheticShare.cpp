/*
 * Builds the synthetic tree of empty files, registers the store types the sharing code relates to,
 * and offers small timing and command-line helpers for the benchmarks. MakeSyntheticShare creates
 * each folder with mkpath before creating its files, so neither the root nor any parent has to
 * exist beforehand.
 */
#include "SyntheticShare.h"

#include "store/Data.h"

#include <QDir>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

const char* const kSyntheticWords[16] = {"Blue", "Night", "River", "Stone", "Light", "Dream",
    "Fire", "Rain", "Gold", "Heart", "Shadow", "Storm", "Silver", "Echo", "Winter", "Ocean"};

void MakeSyntheticShare(const std::string& i_root, int i_folders)
{
    for (int l_folder = 0; l_folder < i_folders; ++l_folder) {
        char l_folderName[64];
        // Folder 123 becomes "/Artist 0123/Album 12", since 123 % 37 is 12, so album numbers
        // repeat every 37 folders.
        std::snprintf(
            l_folderName, sizeof l_folderName, "/Artist %04d/Album %02d", l_folder, l_folder % 37);
        std::string l_folderPath = i_root + l_folderName;
        QDir().mkpath(QString::fromStdString(l_folderPath));
        for (int l_file = 0; l_file < kSyntheticFilesPerFolder; ++l_file) {
            char l_name[128];
            // For folder 123, file 45 picks word (123 + 45) % 16 = 8 and word (861 + 135) % 16 =
            // 4, giving "Gold Light".
            std::snprintf(l_name, sizeof l_name, "/Artist %04d - Track %03d %s %s.mp3", l_folder,
                l_file, kSyntheticWords[(l_folder + l_file) % 16],
                kSyntheticWords[(l_folder * 7 + l_file * 3) % 16]);
            // Without O_TRUNC an existing file is left as it is; a file that cannot be created is
            // skipped without a message.
            int l_descriptor = ::open((l_folderPath + l_name).c_str(), O_CREAT | O_WRONLY, 0644);
            if (l_descriptor >= 0) {
                ::close(l_descriptor);
            }
        }
    }
}

void CreateSharingPrerequisiteTypes()
{
    d.NewType("user", true, false, true);
    d.NewType("in_user_list", false, true, true);
    d.NewType("user_list_group", true, false, true);
    // The relations come after all three NewType calls, so each type they name already exists.
    d.GetType("user")->RelateToType("in_user_list", One, One, false);
    d.GetType("in_user_list")->RelateToType("user_list_group", Many, Many, false);
    for (const char* lp_type : {"mpeg_version", "channel_mode", "audio_frequency", "bitrate_mode",
             "bitrate", "length_seconds"}) {
        d.NewType(lp_type, false, false, true);
    }
}

double Milliseconds(const std::function<void()>& i_work)
{
    auto l_start = std::chrono::steady_clock::now();
    i_work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - l_start)
        .count();
}

double Median(std::vector<double> i_values)
{
    std::sort(i_values.begin(), i_values.end());
    // The vector is a copy, so sorting leaves the caller's order alone; for an even count this
    // takes the upper middle value, e.g. 3 of {1, 2, 3, 4}.
    return i_values[i_values.size() / 2];
}

int RepeatCount(int i_argc, char** ip_argv)
{
    // "--repeat 0" or a negative value still gives one run.
    return static_cast<int>(std::max(1LL, NumberArgument(i_argc, ip_argv, "repeat", 5)));
}

long long NumberArgument(int i_argc, char** ip_argv, const char* ip_name, long long i_fallback)
{
    const std::string l_flag = std::string("--") + ip_name;
    long long l_value = i_fallback;
    // The loop stops before the last argument, so a trailing flag without a value is ignored; when
    // a flag repeats the last one wins, and a non-numeric value reads as 0.
    for (int l_index = 1; l_index + 1 < i_argc; ++l_index) {
        if (ip_argv[l_index] == l_flag) {
            l_value = std::atoll(ip_argv[l_index + 1]);
        }
    }
    return l_value;
}
