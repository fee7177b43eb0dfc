#pragma once

#include <functional>
#include <string>
#include <vector>

// The synthetic share the sharing benchmarks index: 100,000 empty files in 1,000 folders, named
// like 'Artist 0123/Album 12/Artist 0123 - Track 045 Night River.mp3' (two of 16 words each).
constexpr int kSyntheticFolders = 1000;
constexpr int kSyntheticFilesPerFolder = 100;
constexpr int kSyntheticFiles = kSyntheticFolders * kSyntheticFilesPerFolder;

// The 16 title words; file f of folder a has kSyntheticWords[(a + f) % 16] and
// kSyntheticWords[(a * 7 + f * 3) % 16].
extern const char* const kSyntheticWords[16];

// The default tree, or i_folders folders of kSyntheticFilesPerFolder files.
void MakeSyntheticShare(const std::string& i_root, int i_folders = kSyntheticFolders);

// The store types other parts of the program own and the sharing manager relates to.
void CreateSharingPrerequisiteTypes();

// The value of "--repeat N" among the arguments (at least 1), or 5.
int RepeatCount(int i_argc, char** ip_argv);
// The value of "--NAME N" among the arguments, or the fallback.
long long NumberArgument(int i_argc, char** ip_argv, const char* ip_name, long long i_fallback);

double Milliseconds(const std::function<void()>& i_work);
double Median(std::vector<double> i_values);
