#pragma once

#include <QDialog>

namespace Ui {
class ChangeUsernamePasswordDialog;
}

// Edits the "username" and "password" settings; the server connection reacts to the change.
class ChangeUsernamePasswordDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ChangeUsernamePasswordDialog(QWidget* ip_parent = nullptr);
    ~ChangeUsernamePasswordDialog() override;

public slots:
    void accept() override;

private:
    Ui::ChangeUsernamePasswordDialog* mp_ui;
};
