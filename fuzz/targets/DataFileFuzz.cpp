// The data file read at start-up, with every manager's saved types declared as the program
// declares them. What loads must be usable: a download is added to it as a user would. Whatever
// loads is saved again; saving what that file loads gives the same file size, so a damaged file
// settles into a stable store after one round.
#include "ClientFixture.h"

#include <QFileInfo>

#include <cassert>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::PrepareClientProcess();
    return 0;
}

namespace {

qint64 SaveAndMeasure(fuzz::ClientFixture& io_client, const std::string& i_path)
{
    const bool l_saved = io_client.Saver().Save(&d, i_path.c_str());
    assert(l_saved);
    (void)l_saved;
    return QFileInfo(QString::fromStdString(i_path)).size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, std::size_t i_size)
{
    static const std::string l_input = fuzz::ScratchPath("input.Varnhold");
    static const std::string l_first = fuzz::ScratchPath("first.Varnhold");
    static const std::string l_second = fuzz::ScratchPath("second.Varnhold");
    if (!fuzz::WriteFile(l_input, ip_data, i_size)) {
        return 0;
    }
    qint64 l_firstSize = 0;
    {
        fuzz::ClientFixture l_client(false);
        l_client.Saver().Load(&d, l_input.c_str());
        // Every item or pair record takes at least four bytes of the file.
        assert(l_client.Saver().m_recordsRead <= i_size / 4);
        l_client.Transfers().AddDownload("fuzz-user", "added.mp3", "music\\added", 4096);
        assert(l_client.Transfers().FindDownloadEntry("fuzz-user", "added.mp3", "music\\added"));
        l_firstSize = SaveAndMeasure(l_client, l_first);
    }
    fuzz::ClientFixture l_client(false);
    l_client.Saver().Load(&d, l_first.c_str());
    const qint64 l_secondSize = SaveAndMeasure(l_client, l_second);
    assert(l_secondSize == l_firstSize);
    (void)l_firstSize;
    (void)l_secondSize;
    return 0;
}
