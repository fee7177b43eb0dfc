/*
 * Checks that the UI image resources load through the Qt resource system. Each named icon must
 * exist, be exactly 16×16 and work both as a QPixmap and as a QIcon. The ":icons/…" path form
 * without a slash must give the same image as ":/icons/…". Country flags must load at 16×11, and
 * an unknown code must give nothing. Calling InitUiResources again must leave the resources
 * usable.
 */
#include "BarsTestSupport.h"

#include <QFile>
#include <QIcon>
#include <QPixmap>

namespace {

using ResourcesTest = BarsTest;

const char* const g_iconNames[]
    = {"offline_icon", "online_icon", "chat_icon", "users_icon", "remove_user_icon",
        "add_user_icon", "browse_icon", "room_icon", "transfer_icon", "search_icon"};

TEST_F(ResourcesTest, EveryIconLoads)
{
    for (const char* lp_name : g_iconNames) {
        const QString l_path = QStringLiteral(":/icons/") + QString::fromLatin1(lp_name);
        EXPECT_TRUE(QFile::exists(l_path)) << lp_name;
        const QPixmap l_pixmap(l_path);
        EXPECT_FALSE(l_pixmap.isNull()) << lp_name;
        // The size must match exactly, so an icon stored at another size fails here rather than
        // being scaled by QIcon below.
        EXPECT_EQ(l_pixmap.size(), QSize(16, 16)) << lp_name;
        const QIcon l_icon(l_path);
        EXPECT_FALSE(l_icon.isNull()) << lp_name;
        EXPECT_FALSE(l_icon.pixmap(16, 16).isNull()) << lp_name;
    }
}

TEST_F(ResourcesTest, TheIconPathWithoutSlashFindsItsImage)
{
    const QPixmap l_pixmap(QStringLiteral(":icons/online_icon"));
    EXPECT_FALSE(l_pixmap.isNull());
    EXPECT_FALSE(QIcon(QStringLiteral(":icons/online_icon")).pixmap(16, 16).isNull());
    // The pixmaps are compared as QImage because QPixmap has no equality operator.
    EXPECT_EQ(l_pixmap.toImage(), QPixmap(QStringLiteral(":/icons/online_icon")).toImage());
}

TEST_F(ResourcesTest, CountryFlagsLoadAtTheRoomListIconSize)
{
    for (const char* lp_code : {"de", "fr", "us", "gb", "jp", "ru", "br", "za", "se", "cn"}) {
        const QString l_path = QStringLiteral(":/resources/flags/") + QString::fromLatin1(lp_code)
            + QStringLiteral(".png");
        const QPixmap l_pixmap(l_path);
        EXPECT_FALSE(l_pixmap.isNull()) << lp_code;
        EXPECT_EQ(l_pixmap.size(), QSize(16, 11)) << lp_code;
        EXPECT_FALSE(QIcon(l_path).pixmap(16, 11).isNull()) << lp_code;
    }
    // "zz" has no flag file, so this checks that a missing code gives a null pixmap instead of
    // some fallback image.
    EXPECT_TRUE(QPixmap(QStringLiteral(":/resources/flags/zz.png")).isNull());
}

TEST_F(ResourcesTest, InitialisingTwiceIsHarmless)
{
    // Two calls in a row must not unregister or break the resources loaded by the first.
    InitUiResources();
    InitUiResources();
    EXPECT_FALSE(QPixmap(QStringLiteral(":/icons/chat_icon")).isNull());
}

} // namespace
