/*
 * Tests that the size manager records window geometry, tree column widths and splitter pane sizes
 * under a name as linked value items. It follows later changes, keeps widgets registered under one
 * name in step, and applies stored values after a save and reload. The fixture gives each test a
 * fresh saver and manager over a data file in a temporary directory; Restart saves, destroys both,
 * clears d and loads the file again. Helpers read stored values back by walking from the named
 * item to its numbered children, sorted by their number.
 */
#include "BarsTestSupport.h"

#include "store/DataSaver.h"
#include "ui/SizeManager.h"

#include <QHeaderView>
#include <QLabel>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <memory>

namespace {

// moveSplitter() is what a dragged handle calls; the test drives it directly.
class DraggableSplitter : public QSplitter
{
public:
    // Two labels give the splitter one handle, at index 1, and the resize gives both panes a
    // nonzero size.
    DraggableSplitter()
    {
        addWidget(new QLabel(QStringLiteral("left")));
        addWidget(new QLabel(QStringLiteral("right")));
        resize(400, 200);
    }
    // i_position is the handle's new offset in pixels and i_index the handle, 1 for the only one.
    void Drag(int i_position, int i_index) { moveSplitter(i_position, i_index); }
};

// Three sections of 120, 80 and 60. i_stretchLast decides whether the last section is stretched,
// which changes what gets recorded.
std::unique_ptr<QTreeWidget> MakeTree(bool i_stretchLast)
{
    auto l_tree = std::make_unique<QTreeWidget>();
    l_tree->setColumnCount(3);
    l_tree->header()->setStretchLastSection(i_stretchLast);
    l_tree->header()->resizeSection(0, 120);
    l_tree->header()->resizeSection(1, 80);
    l_tree->header()->resizeSection(2, 60);
    return l_tree;
}

class SizeManagerTest : public BarsTest
{
protected:
    void SetUp() override
    {
        BarsTest::SetUp();
        ASSERT_TRUE(m_directory.isValid());
        // A fixed path inside the temporary directory, so Restart loads exactly what it saved.
        m_path = (m_directory.path() + QStringLiteral("/.Varnhold")).toStdString();
        mp_saver = std::make_unique<DataSaver>();
        mp_manager = std::make_unique<SizeManager>();
    }
    void TearDown() override
    {
        mp_manager.reset();
        mp_saver.reset();
        BarsTest::TearDown();
    }

    // Saves the store, then starts over as a new run would: empty store, new saver and manager,
    // the file loaded.
    void Restart()
    {
        // A failed save returns from Restart at once, and the callers' ASSERT_NO_FATAL_FAILURE
        // then stops the test.
        ASSERT_TRUE(mp_saver->Save(&d, m_path.c_str()));
        // The manager and saver are destroyed before d is cleared, and new ones are made before
        // loading, so the load meets only the new pair.
        mp_manager.reset();
        mp_saver.reset();
        d.Clear();
        mp_saver = std::make_unique<DataSaver>();
        mp_manager = std::make_unique<SizeManager>();
        mp_saver->Load(&d, m_path.c_str());
    }

    static int Stored(const char* ip_window, const char* ip_type)
    {
        return d.GetType("sizer_window")->HasItem(ip_window).HasItem(ip_type).AsInt();
    }

    static QList<int> StoredPanes(const char* ip_name)
    {
        QList<int> l_sizes;
        ItemPtr l_splitter = d.GetType("sizer_splitter")->HasItem(ip_name);
        // Panes are returned in the order of their stored index number, not the order they were
        // linked in.
        for (Item* lp_pane : l_splitter.GetItems("sizer_splitter_index")
                                 .SortNumericBy("sizer_splitter_index_number", true)) {
            l_sizes << ItemPtr(lp_pane).HasItem("sizer_size").AsInt();
        }
        return l_sizes;
    }

    static QList<int> StoredColumns(const char* ip_name)
    {
        QList<int> l_sizes;
        ItemPtr l_tree = d.GetType("sizer_tree")->HasItem(ip_name);
        for (Item* lp_column :
            l_tree.GetItems("sizer_tree_column").SortNumericBy("sizer_tree_column_number", true)) {
            l_sizes << ItemPtr(lp_column).HasItem("sizer_size").AsInt();
        }
        return l_sizes;
    }

    static QList<int> Columns(QTreeWidget& i_tree)
    {
        QList<int> l_sizes;
        // Reads every section as the header reports it, a stretched last one included.
        for (int l_section = 0; l_section < i_tree.header()->count(); ++l_section) {
            l_sizes << i_tree.header()->sectionSize(l_section);
        }
        return l_sizes;
    }

    // A shown top-level window at a known frameless geometry.
    static void Place(QWidget& io_window, const QRect& i_geometry)
    {
        // Waits until the window is exposed and sits at exactly that geometry, so later reads
        // start from known numbers. On failure the message gives the position actually reached.
        io_window.setGeometry(i_geometry);
        io_window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&io_window));
        ASSERT_TRUE(QTest::qWaitFor([&] { return io_window.geometry() == i_geometry; }))
            << io_window.geometry().x() << "," << io_window.geometry().y();
        QCoreApplication::processEvents();
    }

    QTemporaryDir m_directory;
    std::string m_path;
    std::unique_ptr<DataSaver> mp_saver;
    std::unique_ptr<SizeManager> mp_manager;
};

TEST_F(SizeManagerTest, CreatesItsTypesAndDeclaresTheNamedOnesSaved)
{
    // Making the manager sets the global sizeManager to it.
    EXPECT_EQ(sizeManager, mp_manager.get());
    for (const char* lp_type :
        {"sizer_window", "sizer_tree", "sizer_tree_column_number", "sizer_tree_column",
            "sizer_splitter", "sizer_splitter_index_number", "sizer_splitter_index", "sizer_x",
            "sizer_y", "sizer_width", "sizer_height", "sizer_size"}) {
        EXPECT_TRUE(d.HasType(lp_type)) << lp_type;
        EXPECT_TRUE(mp_saver->IsSaved(lp_type)) << lp_type;
    }
    // These types link live widgets; they are created but never saved, so no address survives a
    // restart.
    for (const char* lp_type :
        {"sizer_window_widget", "sizer_tree_widget", "sizer_splitter_widget"}) {
        EXPECT_TRUE(d.HasType(lp_type)) << lp_type;
        EXPECT_FALSE(mp_saver->IsSaved(lp_type)) << lp_type;
    }
}

TEST_F(SizeManagerTest, FirstRunRecordsTheWindowAndMovesReplaceTheValues)
{
    QWidget l_window;
    ASSERT_NO_FATAL_FAILURE(Place(l_window, QRect(100, 120, 640, 480)));
    WidgetSizeProxy l_proxy(&l_window);
    EXPECT_EQ(l_proxy.GetX(), 100);
    EXPECT_EQ(l_proxy.GetHeight(), 480);
    // With no stored entry for the name, registration records the current geometry: 100, 120, 640,
    // 480.
    mp_manager->RegisterResizableWindow(QStringLiteral("main_window"), &l_proxy);
    EXPECT_EQ(Stored("main_window", "sizer_x"), 100);
    EXPECT_EQ(Stored("main_window", "sizer_y"), 120);
    EXPECT_EQ(Stored("main_window", "sizer_width"), 640);
    EXPECT_EQ(Stored("main_window", "sizer_height"), 480);
    // The proxy's address is linked as an item, tying the stored entry to this live window.
    EXPECT_TRUE(HasAddressItem("sizer_window_widget", &l_proxy));

    l_proxy.SetPosition(150, 170);
    // The test waits for the stored x to become 150 instead of reading it at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Stored("main_window", "sizer_x") == 150; }));
    EXPECT_EQ(Stored("main_window", "sizer_y"), 170);
    EXPECT_EQ(l_window.geometry(), QRect(150, 170, 640, 480));
    // The old value items nobody else uses are gone.
    EXPECT_TRUE(d.GetType("sizer_x")->HasItem("100").IsNull());
    EXPECT_TRUE(d.GetType("sizer_y")->HasItem("120").IsNull());

    l_proxy.SetSize(700, 500);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Stored("main_window", "sizer_width") == 700; }));
    EXPECT_EQ(Stored("main_window", "sizer_height"), 500);
    EXPECT_EQ(l_window.geometry(), QRect(150, 170, 700, 500));
    // 640 had no other user, so it is removed and 700 is the only width item left.
    EXPECT_TRUE(d.GetType("sizer_width")->HasItem("640").IsNull());
    EXPECT_EQ(d.GetType("sizer_width")->GetItemCount(), 1u);
}

TEST_F(SizeManagerTest, WindowGeometryIsSavedAndRestored)
{
    {
        QWidget l_window;
        ASSERT_NO_FATAL_FAILURE(Place(l_window, QRect(60, 70, 500, 400)));
        WidgetSizeProxy l_proxy(&l_window);
        mp_manager->RegisterResizableWindow(QStringLiteral("main_window"), &l_proxy);
        l_window.setGeometry(80, 90, 820, 610);
        // Height and x are both awaited, since the move and the resize can be stored at different
        // times.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Stored("main_window", "sizer_height") == 610; }));
        ASSERT_TRUE(QTest::qWaitFor([&] { return Stored("main_window", "sizer_x") == 80; }));
    }
    // The proxy is gone, and so is its address item.
    EXPECT_EQ(d.GetType("sizer_window_widget")->GetItemCount(), 0u);
    ASSERT_NO_FATAL_FAILURE(Restart());

    QWidget l_window;
    ASSERT_NO_FATAL_FAILURE(Place(l_window, QRect(10, 20, 300, 200)));
    WidgetSizeProxy l_proxy(&l_window);
    mp_manager->RegisterResizableWindow(QStringLiteral("main_window"), &l_proxy);
    // Registering a known name applies the stored geometry over the one the window was placed at,
    // and the stored values stay as they were.
    ASSERT_TRUE(QTest::qWaitFor([&] { return l_window.geometry() == QRect(80, 90, 820, 610); }))
        << l_window.geometry().x() << " " << l_window.geometry().y() << " "
        << l_window.geometry().width() << " " << l_window.geometry().height();
    QCoreApplication::processEvents();
    EXPECT_EQ(Stored("main_window", "sizer_x"), 80);
    EXPECT_EQ(Stored("main_window", "sizer_width"), 820);
}

TEST_F(SizeManagerTest, AMaximisedWindowStoresNothing)
{
    QWidget l_window;
    ASSERT_NO_FATAL_FAILURE(Place(l_window, QRect(100, 100, 400, 300)));
    WidgetSizeProxy l_proxy(&l_window);
    mp_manager->RegisterResizableWindow(QStringLiteral("main_window"), &l_proxy);

    l_window.showMaximized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return l_window.width() > 400; }));
    // Waits for both size and position to change, so a late geometry report is already in before
    // the check.
    ASSERT_TRUE(QTest::qWaitFor([&] { return l_window.geometry().topLeft() != QPoint(100, 100); }));
    QCoreApplication::processEvents();
    ASSERT_TRUE(l_window.isMaximized());
    // While maximised nothing is stored, so the values still hold the normal geometry 100, 100,
    // 400, 300.
    EXPECT_EQ(Stored("main_window", "sizer_x"), 100);
    EXPECT_EQ(Stored("main_window", "sizer_y"), 100);
    EXPECT_EQ(Stored("main_window", "sizer_width"), 400);
    EXPECT_EQ(Stored("main_window", "sizer_height"), 300);
}

TEST_F(SizeManagerTest, WindowsWithTheSameWidthShareOneValueItem)
{
    QWidget l_first;
    QWidget l_second;
    ASSERT_NO_FATAL_FAILURE(Place(l_first, QRect(10, 10, 500, 300)));
    ASSERT_NO_FATAL_FAILURE(Place(l_second, QRect(40, 40, 500, 350)));
    WidgetSizeProxy l_firstProxy(&l_first);
    WidgetSizeProxy l_secondProxy(&l_second);
    mp_manager->RegisterResizableWindow(QStringLiteral("first"), &l_firstProxy);
    mp_manager->RegisterResizableWindow(QStringLiteral("second"), &l_secondProxy);
    // Both windows are 500 wide, and both link the single width item "500".
    ItemPtr l_shared = d.GetType("sizer_width")->HasItem("500");
    ASSERT_FALSE(l_shared.IsNull());
    EXPECT_EQ(d.GetType("sizer_width")->GetItemCount(), 1u);

    l_firstProxy.SetSize(600, 300);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Stored("first", "sizer_width") == 600; }));
    // The first window's resize keeps item 500, since the second still links it.
    EXPECT_EQ(d.GetType("sizer_width")->HasItem("500").Get(), l_shared.Get());
    EXPECT_EQ(Stored("second", "sizer_width"), 500);

    l_secondProxy.SetSize(650, 350);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Stored("second", "sizer_width") == 650; }));
    // Once neither window uses 500, the item is removed.
    EXPECT_TRUE(d.GetType("sizer_width")->HasItem("500").IsNull());
}

TEST_F(SizeManagerTest, TreeColumnsAreRecordedWithoutTheStretchedLastOne)
{
    auto l_tree = MakeTree(true);
    mp_manager->RegisterTreeWidget(QStringLiteral("room_list"), l_tree.get());
    // With the last section stretched, only sections 0 and 1 are stored: 120 and 80.
    EXPECT_EQ(StoredColumns("room_list"), (QList<int> {120, 80}));

    l_tree->header()->resizeSection(1, 95);
    // A column resize reaches the stored values at once, without processing events.
    EXPECT_EQ(StoredColumns("room_list"), (QList<int> {120, 95}));
    EXPECT_TRUE(d.GetType("sizer_size")->HasItem("80").IsNull());

    auto l_plain = MakeTree(false);
    mp_manager->RegisterTreeWidget(QStringLiteral("plain"), l_plain.get());
    // With no stretching, all three widths are stored.
    EXPECT_EQ(StoredColumns("plain"), (QList<int> {120, 80, 60}));
    EXPECT_TRUE(HasAddressItem("sizer_tree_widget", l_plain.get()));
    l_plain.reset();
    // Destroying the plain tree removes its address item; room_list's tree is still alive, so one
    // remains.
    EXPECT_EQ(d.GetType("sizer_tree_widget")->GetItemCount(), 1u);
}

TEST_F(SizeManagerTest, TwoTreesUnderOneNameStayInStepWithoutRecursion)
{
    auto l_first = MakeTree(true);
    mp_manager->RegisterTreeWidget(QStringLiteral("search_results"), l_first.get());
    l_first->header()->resizeSection(0, 140);

    auto l_second = MakeTree(true);
    l_second->header()->resizeSection(0, 50);
    mp_manager->RegisterTreeWidget(QStringLiteral("search_results"), l_second.get());
    // A second tree under a used name takes the stored widths: 140 from the first tree's resize,
    // and 80.
    EXPECT_EQ(l_second->header()->sectionSize(0), 140);
    EXPECT_EQ(l_second->header()->sectionSize(1), 80);

    // The counters are connected only now, so only the two resizes below are counted.
    int l_firstSignals = 0;
    int l_secondSignals = 0;
    QObject::connect(l_first->header(), &QHeaderView::sectionResized, [&] { ++l_firstSignals; });
    QObject::connect(l_second->header(), &QHeaderView::sectionResized, [&] { ++l_secondSignals; });

    l_first->header()->resizeSection(0, 170);
    EXPECT_EQ(l_second->header()->sectionSize(0), 170);
    l_second->header()->resizeSection(1, 66);
    EXPECT_EQ(l_first->header()->sectionSize(1), 66);
    EXPECT_EQ(StoredColumns("search_results"), (QList<int> {170, 66}));
    // Each resize reached the other tree once and came back no further.
    EXPECT_EQ(l_firstSignals, 2);
    EXPECT_EQ(l_secondSignals, 2);

    // A third tree of the same name follows too; a destroyed one is dropped.
    auto l_third = MakeTree(true);
    mp_manager->RegisterTreeWidget(QStringLiteral("search_results"), l_third.get());
    l_second.reset();
    // The destroyed second tree's address item goes, leaving the first and the third. A resize on
    // the third still reaches the first.
    EXPECT_EQ(d.GetType("sizer_tree_widget")->GetItemCount(), 2u);
    l_third->header()->resizeSection(0, 111);
    EXPECT_EQ(l_first->header()->sectionSize(0), 111);
}

TEST_F(SizeManagerTest, TreeColumnsAreSavedAndRestored)
{
    {
        auto l_tree = MakeTree(true);
        mp_manager->RegisterTreeWidget(QStringLiteral("user_list"), l_tree.get());
        l_tree->header()->resizeSection(0, 210);
        l_tree->header()->resizeSection(1, 73);
    }
    ASSERT_NO_FATAL_FAILURE(Restart());
    // Address items are never saved, so none exist after the restart.
    EXPECT_EQ(d.GetType("sizer_tree_widget")->GetItemCount(), 0u);

    auto l_tree = MakeTree(true);
    mp_manager->RegisterTreeWidget(QStringLiteral("user_list"), l_tree.get());
    // Only the first two widths are compared, because the stretched last section is not stored.
    EXPECT_EQ(Columns(*l_tree).mid(0, 2), (QList<int> {210, 73}));

    // Fewer sections than stored widths: those in range are applied.
    auto l_narrow = std::make_unique<QTreeWidget>();
    l_narrow->setColumnCount(1);
    l_narrow->header()->setStretchLastSection(false);
    mp_manager->RegisterTreeWidget(QStringLiteral("user_list"), l_narrow.get());
    // The one-section tree takes stored column 0 (210); column 1 has no section and is skipped.
    EXPECT_EQ(l_narrow->header()->sectionSize(0), 210);
}

TEST_F(SizeManagerTest, SplitterPanesAreRecordedFollowedSavedAndRestored)
{
    {
        DraggableSplitter l_splitter;
        l_splitter.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&l_splitter));
        l_splitter.setSizes({300, 100});
        mp_manager->RegisterSplitter(QStringLiteral("room_list_splitter"), &l_splitter);
        // With no stored entry and no defaults, the splitter's current sizes are recorded.
        EXPECT_EQ(StoredPanes("room_list_splitter"), l_splitter.sizes());

        DraggableSplitter l_twin;
        l_twin.show();
        mp_manager->RegisterSplitter(QStringLiteral("room_list_splitter"), &l_twin);
        // A second splitter under the same name takes the first one's sizes.
        EXPECT_EQ(l_twin.sizes(), l_splitter.sizes());

        // Dragging handle 1 to 250 changes both the stored sizes and the twin. Dragging the twin
        // afterwards mirrors back the same way.
        l_splitter.Drag(250, 1);
        const QList<int> l_dragged = l_splitter.sizes();
        ASSERT_NE(l_dragged.front(), 300);
        EXPECT_EQ(StoredPanes("room_list_splitter"), l_dragged);
        EXPECT_EQ(l_twin.sizes(), l_dragged);
        l_twin.Drag(200, 1);
        EXPECT_EQ(l_splitter.sizes(), l_twin.sizes());
        EXPECT_EQ(StoredPanes("room_list_splitter"), l_twin.sizes());
    }
    // Both splitters ended with their scope, and their address items went with them.
    EXPECT_EQ(d.GetType("sizer_splitter_widget")->GetItemCount(), 0u);
    const QList<int> l_saved = StoredPanes("room_list_splitter");
    ASSERT_NO_FATAL_FAILURE(Restart());

    DraggableSplitter l_splitter;
    l_splitter.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&l_splitter));
    // The defaults 10 and 390 are ignored, because the name already has stored sizes.
    mp_manager->RegisterSplitter(QStringLiteral("room_list_splitter"), &l_splitter, {10, 390});
    EXPECT_EQ(l_splitter.sizes(), l_saved);
}

TEST_F(SizeManagerTest, DefaultSizesAreRecordedForANewName)
{
    DraggableSplitter l_splitter;
    // For a name with no entry, the given defaults are stored, not the splitter's own sizes.
    mp_manager->RegisterSplitter(QStringLiteral("wish_list_splitter"), &l_splitter, {120, 280});
    EXPECT_EQ(StoredPanes("wish_list_splitter"), (QList<int> {120, 280}));
    EXPECT_TRUE(HasAddressItem("sizer_splitter_widget", &l_splitter));
}

} // namespace

// A damaged data file: numbers that are no numbers are dropped on loading, absurd ones are held
// to what a screen can show, and the widgets keep their own sizes where nothing usable is left.
TEST_F(SizeManagerTest, ADamagedFileNeitherCrashesNorHidesTheWindow)
{
    {
        QWidget l_window;
        ASSERT_NO_FATAL_FAILURE(Place(l_window, QRect(60, 70, 500, 400)));
        WidgetSizeProxy l_proxy(&l_window);
        mp_manager->RegisterResizableWindow(QStringLiteral("main_window"), &l_proxy);
        auto l_tree = MakeTree(false);
        mp_manager->RegisterTreeWidget(QStringLiteral("user_list"), l_tree.get());
        DraggableSplitter l_splitter;
        mp_manager->RegisterSplitter(QStringLiteral("room_list_splitter"), &l_splitter, {300, 100});
    }
    // Links an item with the given text under that type to the stored part. ASSERT_FALSE inside
    // the lambda returns only from the lambda.
    auto l_damage = [](ItemPtr i_part, const char* ip_type, const char* ip_value) {
        ASSERT_FALSE(i_part.IsNull());
        i_part.Connect(d.GetType(ip_type)->GetItem(ip_value));
    };
    ItemPtr l_window = d.GetType("sizer_window")->HasItem("main_window");
    // "12abc" and "wide" are not whole numbers. 99999999999999999999 exceeds the int range, and it
    // too must be gone after the reload.
    l_damage(l_window, "sizer_x", "12abc");
    l_damage(l_window, "sizer_y", "");
    l_damage(l_window, "sizer_width", "wide");
    l_damage(l_window, "sizer_height", "99999999999999999999");
    const std::list<Item*> l_columns = ItemPtr(d.GetType("sizer_tree")->HasItem("user_list"))
                                           .GetItems("sizer_tree_column")
                                           .SortNumericBy("sizer_tree_column_number", true);
    ASSERT_EQ(l_columns.size(), 3u);
    // Column 0 gets an absurd 99999, column 1 a number that is no number, and column 2 a usable
    // 77.
    l_damage(l_columns.front(), "sizer_size", "99999");
    l_damage(*std::next(l_columns.begin()), "sizer_tree_column_number", "one");
    l_damage(l_columns.back(), "sizer_size", "77");
    const std::list<Item*> l_panes
        = ItemPtr(d.GetType("sizer_splitter")->HasItem("room_list_splitter"))
              .GetItems("sizer_splitter_index")
              .SortNumericBy("sizer_splitter_index_number", true);
    ASSERT_EQ(l_panes.size(), 2u);
    // "0x10" is not a whole decimal number, so the first pane has nothing usable after loading.
    l_damage(l_panes.front(), "sizer_size", "0x10");
    ASSERT_NO_FATAL_FAILURE(Restart());

    // Loading dropped every value that is not a whole number, and only those.
    ItemPtr l_loaded = d.GetType("sizer_window")->HasItem("main_window");
    for (const char* lp_type : {"sizer_x", "sizer_y", "sizer_width", "sizer_height"}) {
        EXPECT_TRUE(l_loaded.HasItem(lp_type).IsNull()) << lp_type;
    }
    EXPECT_TRUE(d.GetType("sizer_tree_column_number")->HasItem("one").IsNull());

    QWidget l_shown;
    ASSERT_NO_FATAL_FAILURE(Place(l_shown, QRect(10, 20, 300, 200)));
    WidgetSizeProxy l_proxy(&l_shown);
    mp_manager->RegisterResizableWindow(QStringLiteral("main_window"), &l_proxy);
    QCoreApplication::processEvents();
    // With none of the four values left, the window keeps the geometry it was placed at.
    EXPECT_EQ(l_shown.geometry(), QRect(10, 20, 300, 200));

    // An absurd width is held to what a screen can hold; the column that lost its number keeps
    // its own width; the third is read as saved.
    auto l_tree = MakeTree(false);
    mp_manager->RegisterTreeWidget(QStringLiteral("user_list"), l_tree.get());
    // 99999 is held to 32767.
    EXPECT_EQ(Columns(*l_tree), (QList<int> {32767, 80, 77}));

    DraggableSplitter l_splitter;
    // The first pane had no usable size, so registration must leave this splitter's first pane as
    // it was.
    const int l_first = l_splitter.sizes().front();
    mp_manager->RegisterSplitter(QStringLiteral("room_list_splitter"), &l_splitter);
    EXPECT_EQ(l_splitter.sizes().front(), l_first);
}
