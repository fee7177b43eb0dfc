/*
 * Tests DiagnosticsForm: its log pages, one per category, and its tree of tracked users. Each test
 * gets a fresh form with Init called, after d has been cleared and given the server types. Lines
 * are written with the free Log function or the member Log, then read back block by block from
 * each category's QTextBrowser, with the time prefix stripped for comparison. Tracking is driven
 * by adding or disconnecting valueless is_online and is_tracked items on a user item. The log,
 * log_widget and track_user_node records in d must appear and disappear together with the pages,
 * the rows and the form itself.
 */
#include "ui/FormsTestSupport.h"

#include "stream/Log.h"
#include "ui/DiagnosticsForm.h"

#include <QRegularExpression>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>
#include <QThread>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <memory>

namespace {

class DiagnosticsFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        d.Clear();
        CreateServerTypes();
        // Init follows construction. After it the form is reachable as diagnosticsForm and its
        // record types exist.
        mp_form = std::make_unique<DiagnosticsForm>();
        mp_form->Init();
    }
    void TearDown() override
    {
        mp_form.reset();
        d.Clear();
    }

    QTabWidget* Pages() const { return mp_form->findChild<QTabWidget*>("logTabWidget"); }
    QTreeWidget* Tree() const { return mp_form->findChild<QTreeWidget*>("trackedUsersTree"); }

    QTextBrowser* Page(const QString& i_category) const
    {
        // The tab whose text is the category holds the page. qobject_cast gives nullptr if that
        // widget is not a QTextBrowser.
        for (int l_index = 0; l_index < Pages()->count(); ++l_index) {
            if (Pages()->tabText(l_index) == i_category)
                return qobject_cast<QTextBrowser*>(Pages()->widget(l_index));
        }
        return nullptr;
    }

    QStringList Lines(const QString& i_category) const
    {
        // Each QTextBlock is one logged line. A category with no page gives an empty list.
        QStringList l_lines;
        QTextBrowser* lp_page = Page(i_category);
        if (!lp_page)
            return l_lines;
        for (QTextBlock l_block = lp_page->document()->begin(); l_block.isValid();
             l_block = l_block.next())
            l_lines.append(l_block.text());
        return l_lines;
    }

    // The lines without their time stamp; a line without one is kept whole.
    QStringList Texts(const QString& i_category) const
    {
        QStringList l_texts;
        // l_line is taken by value, so remove() changes only the copy.
        for (QString l_line : Lines(i_category))
            l_texts.append(l_line.remove(TimePrefix()));
        return l_texts;
    }

    static const QRegularExpression& TimePrefix()
    {
        // The static regex is built once. It matches "[hh:mm:ss] " at the start, including one
        // separator space, so any indentation after it stays. Example: "[12:00:00]    decision"
        // becomes "   decision".
        static const QRegularExpression l_prefix(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
        return l_prefix;
    }

    Item* User(const std::string& i_name) { return d.GetType("user")->GetItem(i_name); }
    static void SetOnline(Item* ip_user, bool i_online)
    {
        // NewItem connects a new valueless item; Disconnect removes the connection of that type.
        if (i_online)
            ItemPtr(ip_user).NewItem("is_online");
        else
            ItemPtr(ip_user).Disconnect("is_online");
    }
    static void SetTracked(Item* ip_user, bool i_tracked)
    {
        if (i_tracked)
            ItemPtr(ip_user).NewItem("is_tracked");
        else
            ItemPtr(ip_user).Disconnect("is_tracked");
    }

    // Each tracked row as "name|state".
    QStringList Rows() const
    {
        QStringList l_rows;
        // Rows are read in tree order, which is the order users were tracked in.
        for (int l_index = 0; l_index < Tree()->topLevelItemCount(); ++l_index) {
            QTreeWidgetItem* lp_row = Tree()->topLevelItem(l_index);
            l_rows.append(lp_row->text(0) + QLatin1Char('|') + lp_row->text(1));
        }
        return l_rows;
    }

    static std::size_t Count(const char* ip_type) { return d.GetType(ip_type)->GetItemCount(); }

    std::unique_ptr<DiagnosticsForm> mp_form;
};

} // namespace

TEST_F(DiagnosticsFormTest, BuildsTheFormAndRegistersItself)
{
    // Construction and Init publish this form as diagnosticsForm.
    EXPECT_EQ(diagnosticsForm, mp_form.get());
    QTabWidget* lp_tabs = mp_form->findChild<QTabWidget*>("tabWidget");
    ASSERT_NE(lp_tabs, nullptr);
    ASSERT_EQ(lp_tabs->count(), 2);
    EXPECT_EQ(lp_tabs->tabText(0), "Tracked Users");
    EXPECT_EQ(lp_tabs->tabText(1), "Logs");
    ASSERT_NE(Tree(), nullptr);
    // The tree lies on a page of the outer tab widget. That page's parent is the tab widget's
    // internal stack, hence three steps up.
    EXPECT_EQ(Tree()->parentWidget()->parentWidget()->parentWidget(), lp_tabs);
    EXPECT_EQ(Tree()->columnCount(), 2);
    EXPECT_EQ(Tree()->headerItem()->text(0), "User");
    EXPECT_EQ(Tree()->headerItem()->text(1), "");
    EXPECT_EQ(Tree()->columnWidth(0), 300);
    EXPECT_EQ(Tree()->columnWidth(1), 100);
    ASSERT_NE(Pages(), nullptr);
    // Log pages are made only when a category is first used.
    EXPECT_EQ(Pages()->count(), 0);
    for (const char* lp_type : {"log", "log_widget", "track_user_node"}) {
        ASSERT_TRUE(d.HasType(lp_type)) << lp_type;
        EXPECT_TRUE(d.GetType(lp_type)->IsRoot()) << lp_type;
        EXPECT_FALSE(d.GetType(lp_type)->IsNull()) << lp_type;
        EXPECT_TRUE(d.GetType(lp_type)->IsAutoCreate()) << lp_type;
    }
    // Each log item has exactly one log_widget item, and each track_user_node item exactly one
    // user.
    RelationInfo l_log = d.GetType("log")->GetRelation(d.GetType("log_widget"));
    EXPECT_EQ(l_log.m_typeFrom, One);
    EXPECT_EQ(l_log.m_typeTo, One);
    RelationInfo l_node = d.GetType("track_user_node")->GetRelation(d.GetType("user"));
    EXPECT_EQ(l_node.m_typeFrom, One);
    EXPECT_EQ(l_node.m_typeTo, One);
}

TEST_F(DiagnosticsFormTest, LineFormatFollowsTheLevel)
{
    Log(QStringLiteral("Shared"), 1, QStringLiteral("main event"));
    Log(QStringLiteral("Shared"), 2, QStringLiteral("decision"));
    Log(QStringLiteral("Shared"), 3, QStringLiteral("detail"));
    Log(QStringLiteral("Shared"), 0, QStringLiteral("level zero"));
    Log(QStringLiteral("Shared"), -4, QStringLiteral("negative level"));
    // The member writes the same lines as the free function.
    mp_form->Log(QStringLiteral("Shared"), 2, QStringLiteral("member decision"));
    mp_form->Log(QStringLiteral("Shared"), -1, QStringLiteral("member negative"));

    const QStringList l_lines = Lines(QStringLiteral("Shared"));
    // Five free and two member calls give seven blocks, one per call.
    ASSERT_EQ(l_lines.size(), 7);
    // Indentation is three spaces per level above 1. Example: level 3 gives six spaces. Levels 1,
    // 0 and negative levels get none.
    const QStringList l_expected = {"main event", "   decision", "      detail", "level zero",
        "negative level", "   member decision", "member negative"};
    for (int l_index = 0; l_index < l_lines.size(); ++l_index) {
        EXPECT_TRUE(TimePrefix().match(l_lines.at(l_index)).hasMatch())
            << l_lines.at(l_index).toStdString();
        QString l_text = l_lines.at(l_index);
        EXPECT_EQ(l_text.remove(TimePrefix()), l_expected.at(l_index));
    }
    // Level 2: four spaces between the closing bracket and the text.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\]    decision$"))
                    .match(l_lines.at(1))
                    .hasMatch());
}

TEST_F(DiagnosticsFormTest, OnePagePerCategoryInOrderOfFirstUse)
{
    // Tabs appear in the order their category is first used; later lines go to the existing page.
    Log(QStringLiteral("Shared"), 1, QStringLiteral("s1"));
    Log(QStringLiteral("Search"), 1, QStringLiteral("q1"));
    Log(QStringLiteral("Shared"), 2, QStringLiteral("s2"));
    Log(QStringLiteral("Peer Messenger"), 1, QStringLiteral("p1"));
    Log(QStringLiteral("Search"), 1, QStringLiteral("q2"));

    ASSERT_EQ(Pages()->count(), 3);
    EXPECT_EQ(Pages()->tabText(0), "Shared");
    EXPECT_EQ(Pages()->tabText(1), "Search");
    EXPECT_EQ(Pages()->tabText(2), "Peer Messenger");
    EXPECT_EQ(Texts(QStringLiteral("Shared")), QStringList({"s1", "   s2"}));
    EXPECT_EQ(Texts(QStringLiteral("Search")), QStringList({"q1", "q2"}));
    EXPECT_EQ(Texts(QStringLiteral("Peer Messenger")), QStringList({"p1"}));

    // Each "log" item is connected to the "log_widget" item holding its page's address.
    for (const char* lp_category : {"Shared", "Search", "Peer Messenger"}) {
        // The log item is keyed by category name. The value of its log_widget item is the address
        // of that category's page.
        ItemPtr l_log = d.GetType("log")->HasItem(lp_category);
        ASSERT_FALSE(l_log.IsNull()) << lp_category;
        ItemPtr l_widget = l_log.HasItem("log_widget");
        ASSERT_FALSE(l_widget.IsNull()) << lp_category;
        EXPECT_EQ(l_widget.AsPointer<QTextBrowser>(), Page(QString::fromLatin1(lp_category)));
    }
    EXPECT_EQ(Count("log"), 3u);
    EXPECT_EQ(Count("log_widget"), 3u);
}

TEST_F(DiagnosticsFormTest, PagesAreReadOnlyTextBrowsers)
{
    Log(QStringLiteral("MP3 Scanning"), 1, QStringLiteral("x"));
    QTextBrowser* lp_page = Page(QStringLiteral("MP3 Scanning"));
    ASSERT_NE(lp_page, nullptr);
    // The page is inside the form, and a user cannot edit it.
    EXPECT_TRUE(lp_page->isReadOnly());
    EXPECT_TRUE(mp_form->isAncestorOf(lp_page));
}

TEST_F(DiagnosticsFormTest, HostileTextIsInsertedAsPlainText)
{
    const QString l_hostile = QStringLiteral(
        "User <img src=\"/dev/zero\"> shares <b>bold</b> &amp; <a href=\"file:///etc\">x</a>");
    // Markup in the text must not become an image, bold text or a link.
    Log(QStringLiteral("Search"), 1, QStringLiteral("Searching for ") + l_hostile);

    QTextBrowser* lp_page = Page(QStringLiteral("Search"));
    ASSERT_NE(lp_page, nullptr);
    EXPECT_EQ(Texts(QStringLiteral("Search")), QStringList({"Searching for " + l_hostile}));
    // Nothing was interpreted: no image, no bold run, no anchor.
    for (QTextBlock l_block = lp_page->document()->begin(); l_block.isValid();
         l_block = l_block.next()) {
        for (QTextBlock::iterator l_it = l_block.begin(); !l_it.atEnd(); ++l_it) {
            const QTextCharFormat l_format = l_it.fragment().charFormat();
            EXPECT_FALSE(l_format.isImageFormat());
            EXPECT_FALSE(l_format.isAnchor());
            EXPECT_NE(l_format.fontWeight(), QFont::Bold);
        }
    }
    // The HTML export escapes '<' to "&lt;", which shows the text was stored as literal
    // characters.
    EXPECT_TRUE(lp_page->toHtml().contains(QStringLiteral("&lt;img src=")));
}

TEST_F(DiagnosticsFormTest, PlainLinesLookAsTheyDidWhenAppended)
{
    Log(QStringLiteral("Shared"), 1,
        QStringLiteral("Adding folder /music as part of sharing /music"));
    Log(QStringLiteral("Shared"), 2, QStringLiteral("found 3 files"));
    const QStringList l_lines = Lines(QStringLiteral("Shared"));
    ASSERT_EQ(l_lines.size(), 2);

    // The same lines appended to a browser the ordinary way.
    QTextBrowser l_reference;
    // Appending the same lines the ordinary way gives the reference. The form's page must match
    // its HTML and its plain text exactly.
    for (const QString& l_line : l_lines)
        l_reference.append(l_line);
    EXPECT_EQ(Page(QStringLiteral("Shared"))->toHtml(), l_reference.toHtml());
    EXPECT_EQ(Page(QStringLiteral("Shared"))->toPlainText(), l_reference.toPlainText());
}

TEST_F(DiagnosticsFormTest, EmbeddedLineBreaksStayInOneLine)
{
    Log(QStringLiteral("Transfer Queue"), 1, QStringLiteral("first\nsecond"));
    Log(QStringLiteral("Transfer Queue"), 1, QStringLiteral("third"));
    QTextBrowser* lp_page = Page(QStringLiteral("Transfer Queue"));
    ASSERT_NE(lp_page, nullptr);
    // Two Log calls give two blocks, so the embedded newline did not start a third.
    EXPECT_EQ(lp_page->document()->blockCount(), 2);
    EXPECT_TRUE(lp_page->toPlainText().contains(QStringLiteral("first\nsecond")));
}

TEST_F(DiagnosticsFormTest, EachPageKeepsItsLastTenThousandLines)
{
    // Writing 25 lines past the limit shows that the oldest lines go first.
    const int l_total = DiagnosticsForm::MaxLogLines + 25;
    for (int l_index = 1; l_index <= l_total; ++l_index)
        Log(QStringLiteral("Distributed Network"), 1, QStringLiteral("line %1").arg(l_index));
    Log(QStringLiteral("Port Forwarding"), 1, QStringLiteral("other page"));

    const QStringList l_texts = Texts(QStringLiteral("Distributed Network"));
    ASSERT_EQ(l_texts.size(), 10000);
    EXPECT_EQ(l_texts.first(), "line 26");
    EXPECT_EQ(l_texts.last(), QStringLiteral("line %1").arg(l_total));
    // The limit applies per page; the other category keeps its single line.
    EXPECT_EQ(Texts(QStringLiteral("Port Forwarding")), QStringList({"other page"}));
}

TEST_F(DiagnosticsFormTest, PageRecordGoesWithThePage)
{
    Log(QStringLiteral("Shared"), 1, QStringLiteral("before"));
    QTextBrowser* lp_page = Page(QStringLiteral("Shared"));
    ASSERT_NE(lp_page, nullptr);
    ASSERT_EQ(Count("log_widget"), 1u);

    // Deleting the page directly removes its log_widget record. The log item for the category
    // stays.
    delete lp_page;
    EXPECT_EQ(Count("log_widget"), 0u);
    EXPECT_TRUE(ItemPtr(d.GetType("log")->HasItem("Shared")).HasItem("log_widget").IsNull());

    // The next line opens a fresh page rather than touching the dead one.
    Log(QStringLiteral("Shared"), 1, QStringLiteral("after"));
    // The tab widget dropped the deleted page, so the new line opens the only page there is.
    EXPECT_EQ(Pages()->count(), 1);
    EXPECT_EQ(Texts(QStringLiteral("Shared")), QStringList({"after"}));
    EXPECT_EQ(Count("log_widget"), 1u);
}

TEST_F(DiagnosticsFormTest, DestroyingTheFormRemovesItsRecordsAndSink)
{
    Log(QStringLiteral("Shared"), 1, QStringLiteral("a"));
    Log(QStringLiteral("Search"), 1, QStringLiteral("b"));
    Item* lp_alice = User("alice");
    SetTracked(lp_alice, true);
    ASSERT_EQ(Count("log_widget"), 2u);
    ASSERT_EQ(Count("track_user_node"), 1u);

    // Destroying the form clears diagnosticsForm and takes every page and row record with it.
    mp_form.reset();
    EXPECT_EQ(diagnosticsForm, nullptr);
    EXPECT_EQ(Count("log_widget"), 0u);
    EXPECT_EQ(Count("track_user_node"), 0u);
    // With no form, lines go nowhere and nothing breaks.
    Log(QStringLiteral("Shared"), 1, QStringLiteral("dropped"));
    // With no form, these changes and the Log call above find nothing to update and must not fail.
    SetOnline(lp_alice, true);
    SetTracked(lp_alice, false);

    // A second form in the same store starts its own pages.
    mp_form = std::make_unique<DiagnosticsForm>();
    // A second form starts with no pages, even though the "Shared" log item from the first may
    // still exist.
    mp_form->Init();
    Log(QStringLiteral("Shared"), 1, QStringLiteral("again"));
    EXPECT_EQ(Pages()->count(), 1);
    EXPECT_EQ(Texts(QStringLiteral("Shared")), QStringList({"again"}));
}

TEST_F(DiagnosticsFormTest, TrackedUserFollowsOnlineState)
{
    Item* lp_alice = User("alice");
    SetOnline(lp_alice, true);
    SetTracked(lp_alice, true);
    EXPECT_EQ(Rows(), QStringList({"alice|Online"}));
    // The value of the track_user_node item is the address of the user's tree row.
    ItemPtr l_node = ItemPtr(lp_alice).HasItem("track_user_node");
    ASSERT_FALSE(l_node.IsNull());
    EXPECT_EQ(l_node.AsPointer<QTreeWidgetItem>(), Tree()->topLevelItem(0));

    SetOnline(lp_alice, false);
    // The state column follows is_online both ways while the user is tracked.
    EXPECT_EQ(Rows(), QStringList({"alice|Offline"}));
    SetOnline(lp_alice, true);
    EXPECT_EQ(Rows(), QStringList({"alice|Online"}));

    SetTracked(lp_alice, false);
    EXPECT_TRUE(Rows().isEmpty());
    // Untracking removes both the row and its record.
    EXPECT_EQ(Count("track_user_node"), 0u);
    EXPECT_TRUE(ItemPtr(lp_alice).HasItem("track_user_node").IsNull());

    // Changes after untracking leave the tree alone.
    SetOnline(lp_alice, false);
    // After untracking, online changes add no row back.
    EXPECT_TRUE(Rows().isEmpty());
}

TEST_F(DiagnosticsFormTest, UserTrackedWhileOfflineShowsOffline)
{
    Item* lp_bob = User("bob");
    SetTracked(lp_bob, true);
    // The first state is read from the user's current is_online, which is absent here.
    EXPECT_EQ(Rows(), QStringList({"bob|Offline"}));
    SetOnline(lp_bob, true);
    EXPECT_EQ(Rows(), QStringList({"bob|Online"}));
}

TEST_F(DiagnosticsFormTest, UntrackedUsersDoNotTouchTheTree)
{
    Item* lp_alice = User("alice");
    SetTracked(lp_alice, true);
    Item* lp_carol = User("carol");
    SetOnline(lp_carol, true);
    SetOnline(lp_carol, false);
    SetOnline(lp_carol, true);
    EXPECT_EQ(Rows(), QStringList({"alice|Offline"}));
    // An untracked user's online changes create no record; the one record is alice's.
    EXPECT_TRUE(ItemPtr(lp_carol).HasItem("track_user_node").IsNull());
    EXPECT_EQ(Count("track_user_node"), 1u);
}

TEST_F(DiagnosticsFormTest, SeveralTrackedUsersKeepTheirOwnRows)
{
    Item* lp_alice = User("alice");
    Item* lp_bob = User("bob");
    SetTracked(lp_alice, true);
    SetTracked(lp_bob, true);
    SetOnline(lp_bob, true);
    EXPECT_EQ(Rows(), QStringList({"alice|Offline", "bob|Online"}));
    SetTracked(lp_alice, false);
    EXPECT_EQ(Rows(), QStringList({"bob|Online"}));
    // Tracking again gives a new row.
    SetTracked(lp_alice, true);
    // Tracking again appends a new row at the end, after bob.
    EXPECT_EQ(Rows(), QStringList({"bob|Online", "alice|Offline"}));
    EXPECT_EQ(Count("track_user_node"), 2u);
}

TEST_F(DiagnosticsFormTest, RemovedUserTakesItsRowAndRecord)
{
    Item* lp_alice = User("alice");
    SetTracked(lp_alice, true);
    ASSERT_EQ(Rows().size(), 1);
    lp_alice->Remove();
    // Removing the user item takes the row and its record with it.
    EXPECT_TRUE(Rows().isEmpty());
    EXPECT_EQ(Count("track_user_node"), 0u);
}

TEST_F(DiagnosticsFormTest, UserNamesAreShownAsUtf8OrLatin1)
{
    const QStringList l_names = {
        QStringLiteral("Zoë Ångström"), QStringLiteral("Иван Петров"), QStringLiteral("山田太郎")};
    for (const QString& l_name : l_names)
        SetTracked(User(Utf8(l_name)), true);
    // An older sender's Latin-1 bytes.
    SetTracked(User("Jos\xe9"), true);
    // Names that are not valid UTF-8, like the single byte 0xE9, are shown as Latin-1.
    EXPECT_EQ(Rows(),
        QStringList({l_names.at(0) + "|Offline", l_names.at(1) + "|Offline",
            l_names.at(2) + "|Offline", QStringLiteral("José|Offline")}));
}

TEST_F(DiagnosticsFormTest, CategoryIsStoredAsUtf8)
{
    Log(QStringLiteral("Übertragung"), 1, QStringLiteral("x"));
    // The log item keeps the category's UTF-8 bytes, while the tab shows the decoded text.
    EXPECT_FALSE(d.GetType("log")->HasItem(Utf8(QStringLiteral("Übertragung"))).IsNull());
    EXPECT_EQ(Pages()->tabText(0), QStringLiteral("Übertragung"));
}

TEST_F(DiagnosticsFormTest, LineFromAnotherThreadArrivesOnTheEventLoop)
{
    // Log is called on a worker thread, and wait allows it five seconds.
    std::unique_ptr<QThread> lp_thread(QThread::create(
        []() { Log(QStringLiteral("Transfer Queue"), 2, QStringLiteral("from a worker")); }));
    lp_thread->start();
    ASSERT_TRUE(lp_thread->wait(5000));
    // The page is made only when the main thread runs its event loop, so the worker creates no
    // widget.
    EXPECT_EQ(Pages()->count(), 0) << "no widget is touched from the worker";
    QCoreApplication::processEvents();
    // Level 2 keeps its three-space indent after the queued delivery.
    EXPECT_EQ(Texts(QStringLiteral("Transfer Queue")), QStringList({"   from a worker"}));
}
