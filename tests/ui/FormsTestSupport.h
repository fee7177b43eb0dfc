#pragma once

#include "server/Server.h"
#include "store/Data.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

// What an information box showed before the test closed it.
struct ShownBox
{
    QString m_title;
    QString m_text;
    int m_buttonCount = 0;
    bool m_hasOkButton = false;
};

// Runs the action and answers every message box it opens by pressing its OK button, recording
// what each box showed. Boxes are modal, so the poll runs inside their own event loop.
inline std::vector<ShownBox> AnswerBoxes(const std::function<void()>& i_action)
{
    std::vector<ShownBox> l_shown;
    QTimer l_poll;
    l_poll.setInterval(5);
    QObject::connect(&l_poll, &QTimer::timeout, [&l_shown]() {
        for (QWidget* lp_widget : QApplication::topLevelWidgets()) {
            QMessageBox* lp_box = qobject_cast<QMessageBox*>(lp_widget);
            if (!lp_box || !lp_box->isVisible())
                continue;
            ShownBox l_box;
            l_box.m_title = lp_box->windowTitle();
            l_box.m_text = lp_box->text();
            l_box.m_buttonCount = lp_box->buttons().size();
            QAbstractButton* lp_ok = lp_box->button(QMessageBox::Ok);
            l_box.m_hasOkButton = lp_ok != nullptr;
            l_shown.push_back(l_box);
            if (lp_ok)
                lp_ok->click();
            else
                lp_box->reject();
        }
    });
    l_poll.start();
    i_action();
    l_poll.stop();
    return l_shown;
}

// Runs the action while a poll hands every visible top-level widget of type T to the answer,
// once each; for modal choosers that the action opens and waits on.
template <class T>
int AnswerWindows(const std::function<void()>& i_action, const std::function<void(T*)>& i_answer)
{
    int l_answered = 0;
    QTimer l_poll;
    l_poll.setInterval(5);
    QObject::connect(&l_poll, &QTimer::timeout, [&l_answered, &i_answer]() {
        for (QWidget* lp_widget : QApplication::topLevelWidgets()) {
            T* lp_window = qobject_cast<T*>(lp_widget);
            if (!lp_window || !lp_window->isVisible())
                continue;
            ++l_answered;
            i_answer(lp_window);
        }
    });
    l_poll.start();
    i_action();
    l_poll.stop();
    return l_answered;
}

// The server connection's user and room schema, made by the real server object.
inline void CreateServerTypes()
{
    Server l_server;
    l_server.CreateData();
}

// Types the peer message layer makes in the program; the sharing manager relates to them.
inline void CreatePeerAttributeTypes()
{
    for (const char* lp_type : {"mpeg_version", "channel_mode", "audio_frequency", "bitrate_mode",
             "bitrate", "length_seconds"}) {
        d.NewType(lp_type, false, false, true);
    }
}

inline std::string Utf8(const QString& i_text)
{
    return i_text.toUtf8().toStdString();
}
