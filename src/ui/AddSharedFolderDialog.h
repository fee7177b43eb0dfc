#pragma once

#include <QDialog>

class QLabel;

namespace Ui {
class AddSharedFolderDialog;
}

// Chooses a folder to share and who may see it: everyone, the users of the user list, or the
// members of chosen user list groups. Deletes itself when closed.
class AddSharedFolderDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AddSharedFolderDialog(QWidget* ip_parent = nullptr);
    ~AddSharedFolderDialog() override;

public slots:
    void accept() override;
    void OnSelectFolderClicked();
    void OnAccessibleToEveryoneCheckStateChanged(int i_state);
    void OnAccessibleToUserListCheckStateChanged(int i_state);

private:
    bool AnyGroupChecked() const;
    // Says in the dialog why the folder was not shared.
    void ShowError(const QString& i_text);

    Ui::AddSharedFolderDialog* mp_ui;
    QLabel* mp_errorLabel = nullptr;
};
