// Shared files scanned for MP3 frame headers: the input is the whole file.
#include "FuzzSupport.h"

#include "sharing/MP3Scanner.h"

#include <cassert>
#include <string>

// Runs once before any input, so EnsureApplication's setup is done before the first scan;
// returning 0 lets the fuzzer carry on.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::EnsureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, std::size_t i_size)
{
    // Built once and reused, so every input overwrites the same scratch file.
    static const std::string l_path = fuzz::ScratchPath("scan.mp3");
    // If the file can't be written, the input is skipped without scanning.
    if (!fuzz::WriteFile(l_path, ip_data, i_size)) {
        return 0;
    }
    MP3Scanner l_scanner;
    int l_version = 0;
    std::string l_channelMode;
    // The out values start outside the ranges checked below (version 0, frequency -1, bitrate 0),
    // so a true return that leaves any of them unset fails an assert.
    int l_frequency = -1;
    bool l_isVBR = false;
    int l_bitrate = 0;
    if (l_scanner.ScanMP3(l_path, l_version, l_channelMode, l_frequency, l_isVBR, l_bitrate)) {
        assert(i_size > 0);
        assert(l_version == 1 || l_version == 2);
        assert(l_channelMode == "stereo" || l_channelMode == "joint stereo"
            || l_channelMode == "dual mono" || l_channelMode == "mono");
        assert(l_frequency >= 0 && l_frequency <= 2);
        assert(l_bitrate >= 8 && l_bitrate <= 320);
    }
    return 0;
}
