/*
 * Drives four option dialogs through Qt Test the way a user would, and checks what each one writes
 * to the global store d. Each fixture clears d and creates the setting or server types in SetUp,
 * then clears d again in TearDown, so every test starts from an empty store. Small helpers find
 * widgets by object name, click OK, flush deferred deletions and answer the message or file boxes
 * a click raises, reporting what was shown or how many appeared. The shared-folder fixture also
 * owns a SharedFoldersManager and a temporary folder holding one file. After each share it waits
 * for indexing, so stored access and per-user visibility can be read back.
 */
#include "ui/FormsTestSupport.h"

#include "sharing/SharedFoldersManager.h"
#include "store/Settings.h"
#include "ui/AddSharedFolderDialog.h"
#include "ui/ChangeListeningPortDialog.h"
#include "ui/ChangeUsernamePasswordDialog.h"
#include "ui/SharedFilesRescannedDialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Requires a QDialogButtonBox child named buttonBox, because the result of findChild is used
// without a check.
QPushButton* OkButton(QWidget* ip_dialog)
{
    return ip_dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok);
}

// Clicks with a real mouse event, so the button's clicked signal fires as it would for a user
// instead of accept being called directly.
void ClickOk(QWidget* ip_dialog)
{
    QTest::mouseClick(OkButton(ip_dialog), Qt::LeftButton);
}

// Runs the deletions that closing a self-deleting dialog posted.
void RunDeferredDeletes()
{
    // Passing nullptr flushes the pending deferred deletes of every object, so a QPointer to a
    // closed dialog is null right after this returns.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Shows the dialog and waits until the window system exposes it, so the key and mouse events sent
// afterwards reach a mapped window.
void ShowAndWait(QWidget* ip_dialog)
{
    ip_dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ip_dialog));
}

// ---------------------------------------------------------------------------------------------

class ChangeUsernamePasswordDialogTest : public ::testing::Test
{
protected:
    // Every test starts with an empty store that has the settings types, so SetSetting and
    // GetSetting work and HasSetting is false for anything not set.
    void SetUp() override
    {
        d.Clear();
        CreateSettingsTypes();
    }
    // Clearing again keeps settings out of the next test, since d is shared by all of them.
    void TearDown() override { d.Clear(); }

    // Returns null if the dialog has no line edit by that name, which the tests check with
    // ASSERT_NE before relying on it.
    static QLineEdit* Edit(QWidget* ip_dialog, const char* ip_name)
    {
        return ip_dialog->findChild<QLineEdit*>(ip_name);
    }
};

TEST_F(ChangeUsernamePasswordDialogTest, HasItsTitleSizeAndWidgets)
{
    ChangeUsernamePasswordDialog l_dialog;
    EXPECT_EQ(l_dialog.windowTitle(), "Change Username/Password");
    // The size is compared exactly, so any change to the form's geometry breaks this expectation.
    EXPECT_EQ(l_dialog.size(), QSize(303, 120));
    ASSERT_NE(Edit(&l_dialog, "usernameEdit"), nullptr);
    ASSERT_NE(Edit(&l_dialog, "passwordEdit"), nullptr);
    // The password is not shown to whoever looks at the screen.
    EXPECT_EQ(Edit(&l_dialog, "passwordEdit")->echoMode(), QLineEdit::Password);
    // Collects every label's text, so the check holds whatever object names the labels have.
    QStringList l_labels;
    for (QLabel* lp_label : l_dialog.findChildren<QLabel*>())
        l_labels.append(lp_label->text());
    EXPECT_TRUE(l_labels.contains("Username"));
    EXPECT_TRUE(l_labels.contains("Password"));
    QDialogButtonBox* lp_buttons = l_dialog.findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_NE(lp_buttons, nullptr);
    EXPECT_EQ(lp_buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
}

TEST_F(ChangeUsernamePasswordDialogTest, AnEmptyUserNameIsRefusedInTheDialog)
{
    SetSetting("username", "alice");
    // An empty name and an all-space name are both expected to count as blank and be refused.
    for (const QString& l_blank : {QString(), QStringLiteral("   ")}) {
        ChangeUsernamePasswordDialog l_dialog;
        ShowAndWait(&l_dialog);
        QLineEdit* lp_user = Edit(&l_dialog, "usernameEdit");
        lp_user->setText(l_blank);
        ClickOk(&l_dialog);
        EXPECT_TRUE(l_dialog.isVisible()) << "the dialog stays open to be fixed";
        QLabel* lp_error = l_dialog.findChild<QLabel*>("errorLabel");
        ASSERT_NE(lp_error, nullptr);
        EXPECT_TRUE(lp_error->isVisible());
        EXPECT_EQ(lp_error->text(), QStringLiteral("Please enter a user name."));
        // The refused OK wrote nothing, so the stored name is still alice.
        EXPECT_EQ(GetSetting("username"), "alice");

        // Correcting the name in the same dialog then accepts it, so an error shown earlier does
        // not block a later OK.
        lp_user->setText(QStringLiteral("bob"));
        ClickOk(&l_dialog);
        EXPECT_FALSE(l_dialog.isVisible());
        EXPECT_EQ(GetSetting("username"), "bob");
        // Restores alice, so the next loop pass starts from the same stored name.
        SetSetting("username", "alice");
    }
}

TEST_F(ChangeUsernamePasswordDialogTest, ShowsTheStoredValues)
{
    {
        // A dialog built with nothing stored shows empty fields for both values.
        ChangeUsernamePasswordDialog l_unset;
        EXPECT_EQ(Edit(&l_unset, "usernameEdit")->text(), "");
        EXPECT_EQ(Edit(&l_unset, "passwordEdit")->text(), "");
    }
    // Settings hold UTF-8 bytes, so the dialog has to decode them to show Zoë and the Cyrillic
    // password intact.
    SetSetting("username", Utf8(QStringLiteral("Zoë")));
    SetSetting("password", Utf8(QStringLiteral("пароль")));
    ChangeUsernamePasswordDialog l_dialog;
    EXPECT_EQ(Edit(&l_dialog, "usernameEdit")->text(), QStringLiteral("Zoë"));
    EXPECT_EQ(Edit(&l_dialog, "passwordEdit")->text(), QStringLiteral("пароль"));
}

TEST_F(ChangeUsernamePasswordDialogTest, LatinOneSettingIsShownReadably)
{
    // A lone 0xe9 byte is not valid UTF-8, yet the expected text José shows it must still appear
    // as its Latin-1 character.
    SetSetting("username", std::string("Jos\xe9"));
    ChangeUsernamePasswordDialog l_dialog;
    EXPECT_EQ(Edit(&l_dialog, "usernameEdit")->text(), QStringLiteral("José"));
}

TEST_F(ChangeUsernamePasswordDialogTest, OkStoresBothAsUtf8)
{
    const QStringList l_names
        = {QStringLiteral("Zoë Ångström"), QStringLiteral("Иван"), QStringLiteral("山田太郎")};
    for (const QString& l_name : l_names) {
        ChangeUsernamePasswordDialog l_dialog;
        ShowAndWait(&l_dialog);
        QLineEdit* lp_user = Edit(&l_dialog, "usernameEdit");
        QLineEdit* lp_password = Edit(&l_dialog, "passwordEdit");
        // Text goes in through insert and key clicks rather than setText, so the edits' typing
        // paths are exercised.
        lp_user->clear();
        lp_user->setFocus();
        lp_user->insert(l_name);
        lp_password->clear();
        // keyClicks types the ASCII prefix and insert appends the rest at the cursor, so the
        // stored password is the two joined: s3cret-ключ鍵é.
        QTest::keyClicks(lp_password, QStringLiteral("s3cret-"));
        lp_password->insert(QStringLiteral("ключ鍵é"));
        ClickOk(&l_dialog);

        EXPECT_FALSE(l_dialog.isVisible());
        EXPECT_EQ(l_dialog.result(), QDialog::Accepted);
        EXPECT_EQ(GetSetting("username"), Utf8(l_name));
        EXPECT_EQ(GetSetting("password"), Utf8(QStringLiteral("s3cret-ключ鍵é")));

        // Read back by the next dialog unchanged.
        ChangeUsernamePasswordDialog l_again;
        // A second dialog reads the stored bytes back, so any encode and decode mismatch shows up
        // here as different text.
        EXPECT_EQ(Edit(&l_again, "usernameEdit")->text(), l_name);
        EXPECT_EQ(Edit(&l_again, "passwordEdit")->text(), QStringLiteral("s3cret-ключ鍵é"));
    }
    // Each change replaced the value: one value per setting.
    EXPECT_EQ(
        ItemPtr(d.GetType("global")->HasItem("username")).GetItems("global_value").size(), 1u);
}

// Unlike the user name, an empty password is accepted and stored as an empty value rather than
// being removed.
TEST_F(ChangeUsernamePasswordDialogTest, AnEmptyPasswordIsStoredAsItIs)
{
    SetSetting("username", "alice");
    SetSetting("password", "secret");
    ChangeUsernamePasswordDialog l_dialog;
    ShowAndWait(&l_dialog);
    Edit(&l_dialog, "passwordEdit")->clear();
    ClickOk(&l_dialog);
    EXPECT_FALSE(l_dialog.isVisible());
    EXPECT_EQ(GetSetting("username"), "alice");
    EXPECT_TRUE(HasSetting("password"));
    // The item exists and is not null, so an empty password can be told apart from one that was
    // never set.
    EXPECT_FALSE(GetSettingItem("password").IsNull());
    EXPECT_EQ(GetSetting("password"), "");
}

TEST_F(ChangeUsernamePasswordDialogTest, CancelChangesNothing)
{
    SetSetting("username", "alice");
    ChangeUsernamePasswordDialog l_dialog;
    ShowAndWait(&l_dialog);
    Edit(&l_dialog, "usernameEdit")->setText(QStringLiteral("mallory"));
    // Escape rejects the dialog, just as the Cancel button would.
    QTest::keyClick(&l_dialog, Qt::Key_Escape);
    EXPECT_FALSE(l_dialog.isVisible());
    EXPECT_EQ(GetSetting("username"), "alice");
    // The password was never set in this test, and cancelling did not create it.
    EXPECT_FALSE(HasSetting("password"));
}

// ---------------------------------------------------------------------------------------------

class ChangeListeningPortDialogTest : public ::testing::Test
{
protected:
    // Every test starts with 2235 as the port in use, so entering 2235 below is the no-change
    // case.
    void SetUp() override
    {
        d.Clear();
        CreateSettingsTypes();
        SetSetting("listening_port", "2235");
    }
    void TearDown() override { d.Clear(); }

    static QLineEdit* PortEdit(QWidget* ip_dialog)
    {
        return ip_dialog->findChild<QLineEdit*>("portEdit");
    }

    // Enters the text in a shown dialog, presses OK and answers the boxes that follow.
    static std::vector<ShownBox> Submit(ChangeListeningPortDialog& io_dialog, const QString& i_text)
    {
        // Clears first, then types one key at a time, so the edit's input mask applies to the text
        // as it would for a user.
        QLineEdit* lp_edit = PortEdit(&io_dialog);
        lp_edit->clear();
        lp_edit->setFocus();
        QTest::keyClicks(lp_edit, i_text);
        // AnswerBoxes runs the click and returns the boxes it answered, so callers can check their
        // titles, texts and button counts.
        return AnswerBoxes([&io_dialog]() { ClickOk(&io_dialog); });
    }

    // Expects exactly one box, the out-of-range warning, with a single OK button.
    static void ExpectRangeBox(const std::vector<ShownBox>& i_boxes)
    {
        ASSERT_EQ(i_boxes.size(), 1u);
        EXPECT_EQ(i_boxes.at(0).m_title, "Invalid Port Number");
        EXPECT_EQ(i_boxes.at(0).m_text, "Port number must be in the range of 1 to 65535.");
        EXPECT_EQ(i_boxes.at(0).m_buttonCount, 1);
        EXPECT_TRUE(i_boxes.at(0).m_hasOkButton);
    }
};

TEST_F(ChangeListeningPortDialogTest, HasItsTitleSizeMaskAndCurrentPort)
{
    ChangeListeningPortDialog l_dialog;
    EXPECT_EQ(l_dialog.windowTitle(), "Change Listening Port");
    EXPECT_EQ(l_dialog.size(), QSize(179, 76));
    ASSERT_NE(PortEdit(&l_dialog), nullptr);
    // Only the opening characters of the mask are checked, so anything after them may change
    // without breaking this test.
    EXPECT_TRUE(PortEdit(&l_dialog)->inputMask().startsWith("D9999"));
    // The edit starts out holding the stored listening_port value.
    EXPECT_EQ(PortEdit(&l_dialog)->text(), "2235");
    EXPECT_NE(l_dialog.findChild<QDialogButtonBox*>("buttonBox"), nullptr);
}

TEST_F(ChangeListeningPortDialogTest, PortsOutsideTheRangeAreRejected)
{
    ChangeListeningPortDialog l_dialog;
    ShowAndWait(&l_dialog);
    // 65536 is one past the top of the range 1 to 65535, and the dialog stays open after the
    // warning so the user can try again.
    ExpectRangeBox(Submit(l_dialog, QStringLiteral("65536")));
    EXPECT_TRUE(l_dialog.isVisible());
    ExpectRangeBox(Submit(l_dialog, QStringLiteral("99999")));
    // Zero is below the range however many digits it is typed with.
    ExpectRangeBox(Submit(l_dialog, QStringLiteral("0")));
    ExpectRangeBox(Submit(l_dialog, QStringLiteral("00000")));
    // An empty edit holds no number at all.
    PortEdit(&l_dialog)->clear();
    ExpectRangeBox(AnswerBoxes([&l_dialog]() { ClickOk(&l_dialog); }));
    EXPECT_TRUE(l_dialog.isVisible());
    // None of the refusals left a pending port or touched the port in use.
    EXPECT_FALSE(HasSetting("new_listening_port"));
    EXPECT_EQ(GetSetting("listening_port"), "2235");
}

TEST_F(ChangeListeningPortDialogTest, TheCurrentPortIsNotAChange)
{
    ChangeListeningPortDialog l_dialog;
    ShowAndWait(&l_dialog);
    // Entering the port already in use raises a different box and keeps the dialog open.
    const std::vector<ShownBox> l_boxes = Submit(l_dialog, QStringLiteral("2235"));
    ASSERT_EQ(l_boxes.size(), 1u);
    EXPECT_EQ(l_boxes.at(0).m_title, "Port Number Not Changed");
    EXPECT_EQ(l_boxes.at(0).m_text, "Port number has not been changed.");
    EXPECT_EQ(l_boxes.at(0).m_buttonCount, 1);
    EXPECT_TRUE(l_dialog.isVisible());
    EXPECT_FALSE(HasSetting("new_listening_port"));

    // An earlier pending choice is left as it was.
    SetSetting("new_listening_port", "3000");
    // 2235 still counts as no change even though 3000 is pending, so the comparison is made
    // against listening_port and not against the pending value.
    ASSERT_EQ(Submit(l_dialog, QStringLiteral("2235")).size(), 1u);
    EXPECT_EQ(GetSetting("new_listening_port"), "3000");
}

TEST_F(ChangeListeningPortDialogTest, NewPortBecomesPendingAtTheRangeEnds)
{
    // 1 and 65535 are the two ends of the range and 8080 lies inside it; each one is accepted.
    for (const char* lp_port : {"1", "65535", "8080"}) {
        ChangeListeningPortDialog l_dialog;
        ShowAndWait(&l_dialog);
        const std::vector<ShownBox> l_boxes = Submit(l_dialog, QString::fromLatin1(lp_port));
        ASSERT_EQ(l_boxes.size(), 1u) << lp_port;
        EXPECT_EQ(l_boxes.at(0).m_title, "Change to Listening Port Pending");
        EXPECT_EQ(l_boxes.at(0).m_text,
            "Changes to the listening port will take effect after a client restart.");
        EXPECT_EQ(l_boxes.at(0).m_buttonCount, 1);
        EXPECT_FALSE(l_dialog.isVisible());
        EXPECT_EQ(l_dialog.result(), QDialog::Accepted);
        // The typed text is stored as the value of new_listening_port.
        EXPECT_EQ(GetSetting("new_listening_port"), lp_port);
        // The port in use changes only at the next start.
        EXPECT_EQ(GetSetting("listening_port"), "2235");
    }
}

TEST_F(ChangeListeningPortDialogTest, UnsetPortCountsAsTheDefault)
{
    // With listening_port removed, the edit still shows 2235, which this test treats as the
    // default port.
    d.GetType("global")->HasItem("listening_port").Remove();
    ChangeListeningPortDialog l_dialog;
    EXPECT_EQ(PortEdit(&l_dialog)->text(), "2235");
    ShowAndWait(&l_dialog);
    // Submitting 2235 then counts as no change, so the comparison uses the same default.
    const std::vector<ShownBox> l_boxes = Submit(l_dialog, QStringLiteral("2235"));
    ASSERT_EQ(l_boxes.size(), 1u);
    EXPECT_EQ(l_boxes.at(0).m_title, "Port Number Not Changed");
}

TEST_F(ChangeListeningPortDialogTest, CancelLeavesThePortAlone)
{
    ChangeListeningPortDialog l_dialog;
    ShowAndWait(&l_dialog);
    PortEdit(&l_dialog)->setText(QStringLiteral("4000"));
    QTest::mouseClick(
        l_dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel),
        Qt::LeftButton);
    EXPECT_FALSE(l_dialog.isVisible());
    EXPECT_FALSE(HasSetting("new_listening_port"));
}

// ---------------------------------------------------------------------------------------------

class AddSharedFolderDialogTest : public ::testing::Test
{
protected:
    // Creates the server and peer types, starts a sharing manager and adds three user-list groups,
    // one with a Cyrillic name, so the dialog has to list non-ASCII groups.
    void SetUp() override
    {
        d.Clear();
        CreateServerTypes();
        CreatePeerAttributeTypes();
        // The manager exists before any dialog opens, so Share can wait on its index and Sees can
        // query it.
        mp_manager = std::make_unique<SharedFoldersManager>();
        mp_manager->Init();
        // Each GetItem call leaves a group item in the store; the later test shows three entries,
        // one per call.
        for (const QString& l_group :
            {QStringLiteral("friends"), QStringLiteral("family"), QStringLiteral("Друзья")})
            d.GetType("user_list_group")->GetItem(Utf8(l_group));

        ASSERT_TRUE(m_root.isValid());
        // The folder name mixes accented Latin and Japanese, so the path has to round-trip through
        // UTF-8 in the store.
        m_folder = m_root.path() + QStringLiteral("/Mûsica 音楽");
        ASSERT_TRUE(QDir().mkpath(m_folder));
        // The single file gives the indexer something to find, and GetSharedFileItem checks for it
        // later.
        QFile l_file(m_folder + QStringLiteral("/song.txt"));
        ASSERT_TRUE(l_file.open(QIODevice::WriteOnly));
        l_file.write("la la la");
    }
    // Deletes the dialogs that are still alive; those that deleted themselves have a null
    // QPointer, and deleting null does nothing.
    void TearDown() override
    {
        for (const QPointer<AddSharedFolderDialog>& l_dialog : m_dialogs)
            delete l_dialog.data();
        mp_manager.reset();
        d.Clear();
    }

    // Dialogs are created on the heap because they delete themselves on close. Each one is tracked
    // by a QPointer, so TearDown deletes only the ones still alive.
    AddSharedFolderDialog* Open()
    {
        AddSharedFolderDialog* lp_dialog = new AddSharedFolderDialog;
        m_dialogs.emplace_back(lp_dialog);
        lp_dialog->show();
        // Uses EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function
        // that returns a pointer.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(lp_dialog));
        return lp_dialog;
    }

    static QCheckBox* Everyone(QWidget* ip_dialog)
    {
        return ip_dialog->findChild<QCheckBox*>("everyoneCheckBox");
    }
    static QCheckBox* UserList(QWidget* ip_dialog)
    {
        return ip_dialog->findChild<QCheckBox*>("userListCheckBox");
    }
    static QListWidget* Groups(QWidget* ip_dialog)
    {
        return ip_dialog->findChild<QListWidget*>("groupsListWidget");
    }
    static QLineEdit* FolderEdit(QWidget* ip_dialog)
    {
        return ip_dialog->findChild<QLineEdit*>("selectedFolderEdit");
    }
    // Space toggles the focused box through a key event, so its clicked and toggled signals fire
    // as they would for a user.
    static void Toggle(QCheckBox* ip_box) { QTest::keyClick(ip_box, Qt::Key_Space); }
    // Requires exactly one entry with that exact text, then checks it by setting its state
    // directly, without a mouse event.
    static void CheckGroup(QWidget* ip_dialog, const QString& i_name)
    {
        const QList<QListWidgetItem*> l_found
            = Groups(ip_dialog)->findItems(i_name, Qt::MatchExactly);
        ASSERT_EQ(l_found.size(), 1) << i_name.toStdString();
        l_found.first()->setCheckState(Qt::Checked);
    }

    // Shares the folder through a fresh dialog set up by the caller.
    void Share(const QString& i_path, const std::function<void(AddSharedFolderDialog*)>& i_setUp)
    {
        AddSharedFolderDialog* lp_dialog = Open();
        QPointer<AddSharedFolderDialog> l_watch(lp_dialog);
        FolderEdit(lp_dialog)->setText(i_path);
        i_setUp(lp_dialog);
        ClickOk(lp_dialog);
        // Flushing deferred deletes lets the QPointer show whether OK closed and deleted the
        // dialog.
        RunDeferredDeletes();
        EXPECT_TRUE(l_watch.isNull()) << "the dialog deletes itself when closed";
        // Waits up to 20000 ms for indexing, so later checks see the folder's files and its
        // access.
        EXPECT_TRUE(mp_manager->WaitForIndex(20000));
    }

    // The folder item is keyed by the path's UTF-8 bytes, and a null ItemPtr means the path is not
    // shared.
    ItemPtr Folder(const QString& i_path) const
    {
        return d.GetType("shared_folder")->HasItem(Utf8(i_path));
    }

    // The folder's access items: "public", "userlist" and group names, sorted.
    QStringList Access(const QString& i_path) const
    {
        QStringList l_access;
        ItemPtr l_folder = Folder(i_path);
        // An unshared path yields a single marker entry, so comparing it with any real access list
        // fails visibly.
        if (l_folder.IsNull())
            return {QStringLiteral("<not shared>")};
        if (l_folder.IsConnected("shared_public"))
            l_access.append(QStringLiteral("public"));
        if (l_folder.IsConnected("shared_userlist"))
            l_access.append(QStringLiteral("userlist"));
        for (Item* lp_group : l_folder.GetItems("user_list_group"))
            l_access.append(FromUtf8(lp_group->GetValue()));
        // Sorting makes the result independent of connection order, so family and friends always
        // come back as family, friends.
        std::sort(l_access.begin(), l_access.end());
        return l_access;
    }
    static QString FromUtf8(const std::string& i_text)
    {
        // Passes the byte length, so the whole value is decoded even if it contains a zero byte.
        return QString::fromUtf8(i_text.data(), static_cast<int>(i_text.size()));
    }

    // Puts a user into the user list, in the given groups.
    static void ListUser(const char* ip_user, const QStringList& i_groups)
    {
        // NewItem adds an in_user_list item under the user, and each group connected to it puts
        // the user in that group. An empty group list gives a listed user who is in no group.
        ItemPtr l_listed = ItemPtr(d.GetType("user")->GetItem(ip_user)).NewItem("in_user_list");
        for (const QString& l_group : i_groups)
            l_listed.Connect(d.GetType("user_list_group")->GetItem(Utf8(l_group)));
    }
    // True when the manager's folder list for that user contains the folder item. No test lists
    // stranger, so it stands for any unlisted user.
    bool Sees(const char* ip_user, const QString& i_path) const
    {
        return mp_manager->GetUserSharedFolders(ip_user).contains(Folder(i_path));
    }

    std::unique_ptr<SharedFoldersManager> mp_manager;
    QTemporaryDir m_root;
    QString m_folder;
    // Tracks every heap dialog the test opened, and each QPointer turns null once its dialog
    // deletes itself.
    std::vector<QPointer<AddSharedFolderDialog>> m_dialogs;
};

TEST_F(AddSharedFolderDialogTest, HasItsTitleSizeWidgetsAndGroups)
{
    AddSharedFolderDialog* lp_dialog = new AddSharedFolderDialog;
    m_dialogs.emplace_back(lp_dialog);
    EXPECT_EQ(lp_dialog->windowTitle(), "Add Shared Folder");
    EXPECT_EQ(lp_dialog->size(), QSize(359, 414));
    // Delete-on-close is why these tests create the dialog with new and never on the stack.
    EXPECT_TRUE(lp_dialog->testAttribute(Qt::WA_DeleteOnClose));
    QPushButton* lp_select = lp_dialog->findChild<QPushButton*>("pushButton");
    ASSERT_NE(lp_select, nullptr);
    // The & marks F as the button's keyboard accelerator.
    EXPECT_EQ(lp_select->text(), "Select &Folder");
    ASSERT_NE(FolderEdit(lp_dialog), nullptr);
    ASSERT_NE(Everyone(lp_dialog), nullptr);
    EXPECT_EQ(Everyone(lp_dialog)->text(), "Folder accessible to everyone");
    ASSERT_NE(UserList(lp_dialog), nullptr);
    EXPECT_EQ(UserList(lp_dialog)->text(), "Folder accessible to all user list users");
    bool l_labelFound = false;
    for (QLabel* lp_label : lp_dialog->findChildren<QLabel*>())
        l_labelFound |= lp_label->text() == "Folder accessible to specific user list groups:";
    EXPECT_TRUE(l_labelFound);

    // One checkable, unchecked entry per group, in the order of the type's item set.
    QStringList l_expected;
    // The expected order is read from the store rather than written out, so the list must follow
    // whatever order the type keeps its items in.
    for (Item* lp_group : d.GetType("user_list_group")->GetItems())
        l_expected.append(FromUtf8(lp_group->GetValue()));
    ASSERT_EQ(Groups(lp_dialog)->count(), 3);
    for (int l_index = 0; l_index < 3; ++l_index) {
        QListWidgetItem* lp_entry = Groups(lp_dialog)->item(l_index);
        EXPECT_EQ(lp_entry->text(), l_expected.at(l_index));
        EXPECT_TRUE(lp_entry->flags() & Qt::ItemIsUserCheckable);
        EXPECT_EQ(lp_entry->checkState(), Qt::Unchecked);
    }
    EXPECT_TRUE(l_expected.contains(QStringLiteral("Друзья")));
}

TEST_F(AddSharedFolderDialogTest, CheckBoxesAreCoupled)
{
    AddSharedFolderDialog* lp_dialog = Open();
    EXPECT_TRUE(UserList(lp_dialog)->isEnabled());
    EXPECT_TRUE(Groups(lp_dialog)->isEnabled());

    // Checking everyone also checks the user-list box and disables it along with the groups list.
    Toggle(Everyone(lp_dialog));
    ASSERT_TRUE(Everyone(lp_dialog)->isChecked());
    EXPECT_TRUE(UserList(lp_dialog)->isChecked());
    EXPECT_FALSE(UserList(lp_dialog)->isEnabled());
    EXPECT_FALSE(Groups(lp_dialog)->isEnabled());

    // Unchecking everyone frees the user-list box, which is still checked, so the groups
    // stay disabled.
    Toggle(Everyone(lp_dialog));
    EXPECT_TRUE(UserList(lp_dialog)->isEnabled());
    EXPECT_TRUE(UserList(lp_dialog)->isChecked());
    EXPECT_FALSE(Groups(lp_dialog)->isEnabled());

    // With the user-list box unchecked, the groups are enabled again, and checking it disables
    // them once more.
    Toggle(UserList(lp_dialog));
    EXPECT_FALSE(UserList(lp_dialog)->isChecked());
    EXPECT_TRUE(Groups(lp_dialog)->isEnabled());
    Toggle(UserList(lp_dialog));
    EXPECT_FALSE(Groups(lp_dialog)->isEnabled());
}

TEST_F(AddSharedFolderDialogTest, EveryoneGivesThePublicMarkerOnly)
{
    Share(m_folder, [](AddSharedFolderDialog* ip_dialog) { Toggle(Everyone(ip_dialog)); });
    // The user-list box showed checked too, yet only the public marker is stored.
    EXPECT_EQ(Access(m_folder), QStringList({"public"}));
    EXPECT_EQ(Folder(m_folder), ItemPtr(d.GetType("shared_folder")->HasItem(Utf8(m_folder))));
    // Exactly one public marker exists, so the user-list box that showed checked added no item of
    // its own.
    EXPECT_EQ(d.GetType("shared_public")->GetItemCount(), 1u);
    // The sharing manager indexed the new folder.
    EXPECT_FALSE(mp_manager->GetSharedFileItem(Utf8(m_folder + "/song.txt")).IsNull());
    // A user who was never put in the user list still sees a public folder.
    EXPECT_TRUE(Sees("stranger", m_folder));
}

TEST_F(AddSharedFolderDialogTest, UserListGivesTheUserListMarker)
{
    Share(m_folder, [](AddSharedFolderDialog* ip_dialog) { Toggle(UserList(ip_dialog)); });
    EXPECT_EQ(Access(m_folder), QStringList({"userlist"}));
    // dora is listed in no group, which is enough to see a userlist folder; stranger is not listed
    // at all.
    ListUser("dora", {});
    EXPECT_TRUE(Sees("dora", m_folder));
    EXPECT_FALSE(Sees("stranger", m_folder));
}

TEST_F(AddSharedFolderDialogTest, CheckedGroupsAreConnected)
{
    Share(m_folder, [](AddSharedFolderDialog* ip_dialog) {
        CheckGroup(ip_dialog, QStringLiteral("friends"));
        CheckGroup(ip_dialog, QStringLiteral("Друзья"));
    });
    QStringList l_expected = {QStringLiteral("friends"), QStringLiteral("Друзья")};
    // QStringList sorting compares UTF-16 code units, so friends comes before Друзья here, just as
    // Access sorts them.
    std::sort(l_expected.begin(), l_expected.end());
    EXPECT_EQ(Access(m_folder), l_expected);
    ListUser("erin", {QStringLiteral("friends")});
    ListUser("fred", {QStringLiteral("family")});
    EXPECT_TRUE(Sees("erin", m_folder));
    // fred is listed only in family, which was not checked, so access given to one group does not
    // reach the others.
    EXPECT_FALSE(Sees("fred", m_folder));
}

TEST_F(AddSharedFolderDialogTest, NothingCheckedAsksWhetherToShareWithEveryone)
{
    // Runs once refusing the question and once accepting it, each time with a fresh dialog.
    for (const bool l_everyone : {false, true}) {
        AddSharedFolderDialog* lp_dialog = Open();
        FolderEdit(lp_dialog)->setText(m_folder);
        QString l_question;
        // AnswerWindows triggers OK and passes each QMessageBox that appears to the answer
        // function, then returns how many appeared.
        const int l_asked = AnswerWindows<QMessageBox>([lp_dialog] { ClickOk(lp_dialog); },
            [&l_question, l_everyone](QMessageBox* ip_box) {
                l_question = ip_box->text();
                for (QAbstractButton* lp_button : ip_box->buttons()) {
                    // When accepting, clicks the button titled Share with Everyone. When refusing,
                    // clicks the standard Cancel button and never the share button.
                    if ((lp_button->text() == QStringLiteral("Share with Everyone")) == l_everyone
                        && (l_everyone
                            || ip_box->standardButton(lp_button) == QMessageBox::Cancel)) {
                        lp_button->click();
                        return;
                    }
                }
            });
        EXPECT_EQ(l_asked, 1);
        EXPECT_EQ(l_question,
            QStringLiteral("No one was chosen to see this folder. Share it with everyone?"));
        if (l_everyone) {
            EXPECT_EQ(Access(m_folder), QStringList({"public"}));
        } else {
            EXPECT_TRUE(Folder(m_folder).IsNull()) << "cancelled: nothing shared";
            // A refused question leaves the dialog open, so it is closed here; TearDown deletes it
            // if the deferred delete has not run yet.
            lp_dialog->close();
        }
    }
}

TEST_F(AddSharedFolderDialogTest, AFolderThatCannotBeReadIsRefused)
{
    const QString l_missing = m_root.path() + QStringLiteral("/no such folder");
    const QString l_file = m_folder + QStringLiteral("/song.txt");
    // Tried once with a missing path and once with a regular file, since neither is a folder that
    // can be read.
    for (const QString& l_path : {l_missing, l_file}) {
        AddSharedFolderDialog* lp_dialog = Open();
        QPointer<AddSharedFolderDialog> l_watch(lp_dialog);
        Toggle(Everyone(lp_dialog));
        FolderEdit(lp_dialog)->setText(l_path);
        ClickOk(lp_dialog);
        // After flushing deletes, the dialog must still exist, which shows the refusal did not
        // close it.
        RunDeferredDeletes();
        ASSERT_FALSE(l_watch.isNull());
        EXPECT_TRUE(lp_dialog->isVisible());
        QLabel* lp_error = lp_dialog->findChild<QLabel*>(QStringLiteral("errorLabel"));
        ASSERT_NE(lp_error, nullptr);
        // The message embeds the path exactly as it was typed.
        EXPECT_EQ(
            lp_error->text(), QStringLiteral("%1 is not a folder that can be read.").arg(l_path));
        EXPECT_EQ(d.GetType("shared_folder")->GetItemCount(), 0u);
        // Another folder typed in: the refusal of the first one goes away.
        FolderEdit(lp_dialog)->setText(m_folder);
        EXPECT_FALSE(lp_error->isVisible());
        FolderEdit(lp_dialog)->setText(l_path);
        // Typing the bad path back in leaves the error hidden; only pressing OK again re-checks
        // the path and shows the refusal.
        ClickOk(lp_dialog);
        EXPECT_TRUE(lp_error->isVisible());
        lp_dialog->close();
    }
}

TEST_F(AddSharedFolderDialogTest, EmptyPathKeepsTheDialogOpen)
{
    AddSharedFolderDialog* lp_dialog = Open();
    QPointer<AddSharedFolderDialog> l_watch(lp_dialog);
    // Everyone is checked, so the empty path is the only thing that can stop the share.
    Toggle(Everyone(lp_dialog));
    ClickOk(lp_dialog);
    RunDeferredDeletes();
    ASSERT_FALSE(l_watch.isNull());
    EXPECT_TRUE(lp_dialog->isVisible());
    EXPECT_EQ(d.GetType("shared_folder")->GetItemCount(), 0u);
}

TEST_F(AddSharedFolderDialogTest, SharingAgainReplacesTheAccess)
{
    Share(m_folder, [](AddSharedFolderDialog* ip_dialog) { Toggle(Everyone(ip_dialog)); });
    // Keeps the first folder item, to show that later shares reuse it instead of adding another.
    ItemPtr l_first = Folder(m_folder);
    ASSERT_EQ(Access(m_folder), QStringList({"public"}));
    // fred is put in family before the second share, so his view can be checked right after it.
    ListUser("fred", {QStringLiteral("family")});

    Share(m_folder,
        [](AddSharedFolderDialog* ip_dialog) { CheckGroup(ip_dialog, QStringLiteral("family")); });
    // The same folder item, now visible to the group only.
    EXPECT_EQ(Folder(m_folder), l_first);
    EXPECT_EQ(d.GetType("shared_folder")->GetItemCount(), 1u);
    EXPECT_EQ(Access(m_folder), QStringList({"family"}));
    EXPECT_FALSE(Sees("stranger", m_folder));
    EXPECT_TRUE(Sees("fred", m_folder));
    EXPECT_FALSE(mp_manager->GetSharedFileItem(Utf8(m_folder + "/song.txt")).IsNull());

    // Each further share replaces the access set as a whole: userlist replaces family, then two
    // groups replace userlist, then one group replaces the two.
    Share(m_folder, [](AddSharedFolderDialog* ip_dialog) { Toggle(UserList(ip_dialog)); });
    EXPECT_EQ(Access(m_folder), QStringList({"userlist"}));

    Share(m_folder, [](AddSharedFolderDialog* ip_dialog) {
        CheckGroup(ip_dialog, QStringLiteral("friends"));
        CheckGroup(ip_dialog, QStringLiteral("family"));
    });
    EXPECT_EQ(Access(m_folder), QStringList({"family", "friends"}));

    Share(m_folder,
        [](AddSharedFolderDialog* ip_dialog) { CheckGroup(ip_dialog, QStringLiteral("friends")); });
    EXPECT_EQ(Access(m_folder), QStringList({"friends"}));

    // Nobody chosen: the question, cancelled, changes nothing.
    AddSharedFolderDialog* lp_dialog = Open();
    FolderEdit(lp_dialog)->setText(m_folder);
    // Cancel is clicked on the single question box; the dialog stays open until it is closed
    // below.
    EXPECT_EQ(AnswerWindows<QMessageBox>([lp_dialog] { ClickOk(lp_dialog); },
                  [](QMessageBox* ip_box) { ip_box->button(QMessageBox::Cancel)->click(); }),
        1);
    lp_dialog->close();
    EXPECT_EQ(Access(m_folder), QStringList({"friends"}));
    EXPECT_EQ(Folder(m_folder), l_first);
}

TEST_F(AddSharedFolderDialogTest, OtherFoldersKeepTheirAccess)
{
    const QString l_other = m_root.path() + QStringLiteral("/other");
    ASSERT_TRUE(QDir().mkpath(l_other));
    Share(l_other, [](AddSharedFolderDialog* ip_dialog) { Toggle(Everyone(ip_dialog)); });
    Share(m_folder, [](AddSharedFolderDialog* ip_dialog) { Toggle(Everyone(ip_dialog)); });
    // Re-sharing m_folder to the user list must leave the public access of l_other as it was.
    Share(m_folder, [](AddSharedFolderDialog* ip_dialog) { Toggle(UserList(ip_dialog)); });
    EXPECT_EQ(Access(l_other), QStringList({"public"}));
    EXPECT_EQ(Access(m_folder), QStringList({"userlist"}));
}

TEST_F(AddSharedFolderDialogTest, SelectFolderFillsThePath)
{
    AddSharedFolderDialog* lp_dialog = Open();
    QPushButton* lp_select = lp_dialog->findChild<QPushButton*>("pushButton");
    QString l_title;
    // Starts as AnyFile, so the check below shows the chooser really was in Directory mode.
    QFileDialog::FileMode l_mode = QFileDialog::AnyFile;
    const int l_answered = AnswerWindows<QFileDialog>(
        [lp_select]() { QTest::mouseClick(lp_select, Qt::LeftButton); },
        [this, &l_title, &l_mode](QFileDialog* ip_chooser) {
            l_title = ip_chooser->windowTitle();
            l_mode = ip_chooser->fileMode();
            // Nothing chosen yet: it opens at home, not in the program's working folder.
            EXPECT_EQ(ip_chooser->directory(), QDir(QDir::homePath()));
            ip_chooser->setDirectory(m_folder);
            static_cast<QDialog*>(ip_chooser)->accept();
        });
    EXPECT_EQ(l_answered, 1);
    EXPECT_EQ(l_title, "Select Folder to Share");
    EXPECT_EQ(l_mode, QFileDialog::Directory);
    // Compared as QDir values, so differences in separators or a trailing slash in the chosen path
    // do not matter.
    EXPECT_EQ(QDir(FolderEdit(lp_dialog)->text()), QDir(m_folder));

    // Cancelling the chooser keeps the path.
    const QString l_before = FolderEdit(lp_dialog)->text();
    AnswerWindows<QFileDialog>([lp_select]() { QTest::mouseClick(lp_select, Qt::LeftButton); },
        [this](QFileDialog* ip_chooser) {
            EXPECT_EQ(ip_chooser->directory(), QDir(m_folder)) << "opens at the chosen folder";
            ip_chooser->reject();
        });
    // The rejected chooser left the edit's text unchanged.
    EXPECT_EQ(FolderEdit(lp_dialog)->text(), l_before);

    Toggle(Everyone(lp_dialog));
    // OK shares the path the chooser filled in, which is the same path as l_before.
    ClickOk(lp_dialog);
    EXPECT_FALSE(Folder(l_before).IsNull());
}

// ---------------------------------------------------------------------------------------------

TEST(SharedFilesRescannedDialogTest, ShowsTheLinesItIsGiven)
{
    // Created with new because it deletes itself on close, and the QPointer shows when that has
    // happened.
    SharedFilesRescannedDialog* lp_dialog = new SharedFilesRescannedDialog;
    QPointer<SharedFilesRescannedDialog> l_watch(lp_dialog);
    EXPECT_EQ(lp_dialog->size(), QSize(337, 88));
    EXPECT_TRUE(lp_dialog->testAttribute(Qt::WA_DeleteOnClose));
    // The title is set here by the test before the check below reads it back.
    lp_dialog->setWindowTitle(QStringLiteral("Shared Files Rescanned"));
    lp_dialog->Append(QStringLiteral("%1 files added.").arg(3));
    lp_dialog->Append(QStringLiteral("%1 files removed.").arg(1));
    // Markup is kept as literal text because the widget is a QPlainTextEdit.
    lp_dialog->Append(QStringLiteral("<b>not bold</b>"));
    QPlainTextEdit* lp_text = lp_dialog->findChild<QPlainTextEdit*>("plainTextEdit");
    ASSERT_NE(lp_text, nullptr);
    // Each Append adds one line, and the lines are joined by newlines with no trailing one.
    EXPECT_EQ(lp_text->toPlainText(), "3 files added.\n1 files removed.\n<b>not bold</b>");
    EXPECT_EQ(lp_dialog->windowTitle(), "Shared Files Rescanned");

    ShowAndWait(lp_dialog);
    ClickOk(lp_dialog);
    // After OK and the flushed deferred delete, the dialog no longer exists.
    RunDeferredDeletes();
    EXPECT_TRUE(l_watch.isNull());
}

} // namespace
