#pragma once
// The one QApplication of a Qt test program, made by the first fixture that needs it.
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>
#include <QWidget>

#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace uitest {

// The application lives until the test program's environments are torn down, so that it goes
// before the exit handlers run (Qt's own globals are gone by then).
class AppEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }
    QApplication* app_ = nullptr;
};

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "quorvant-test";
    static char* argv[] = {name, nullptr};
    static AppEnvironment* env = nullptr;
    if (!env) {
        env = new AppEnvironment;
        env->app_ = new QApplication(argc, argv);
        ::testing::AddGlobalTestEnvironment(env);
    }
    return *env->app_;
}

// A fixture's first member when other members are widgets: the application comes first.
struct AppFirst {
    AppFirst() { App(); }
};

// Shows a window and makes it the active one, so that focus moves as it does for the user.
inline void ShowActive(QWidget& window) {
    window.show();
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
}

// Types each character as a key with that text (Thai and other non-ASCII text included).
inline void Type(QWidget* widget, const QString& text) {
    for (QChar ch : text) {
        QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

} // namespace uitest
