#pragma once
// The window services: the only way the engine's own windows (the password window, the repair
// question and notices, the wait window of long operations) reach the desktop. Declared without
// Qt; the desktop installs its Qt implementation, tests and headless tools install a scripted
// one or keep the headless default, which asks nobody.
//
// Texts are code page 874 bytes, as everywhere in the engine; an implementation converts them
// at its own boundary.
//
// The interface is header-only on purpose: the desktop layer implements it without linking the
// components library.
#include <cstdint>
#include <string>

enum class TKVXMessageKind { Information, Warning };

class TKVXWindowServices {
public:
    virtual ~TKVXWindowServices() = default;

    // The password window ("Database authentication", "Password:", the name line showing
    // `name`). True when closed with OK, with the typed text in `password`; false on Cancel,
    // `password` unchanged.
    virtual bool AskPassword(const std::string& name, std::string& password) = 0;
    // A confirmation box with the buttons Yes and No; true for Yes.
    virtual bool AskYesNo(const std::string& text) = 0;
    // A box with an OK button.
    virtual void ShowMessage(TKVXMessageKind kind, const std::string& text) = 0;

    // The wait window ("Please Wait..."): armed for an operation with its message; it appears
    // only when, half a second later, the operation is still at or below half-way. From the
    // start of the operation until WaitStop, user input to the program's other windows is
    // blocked, so that processing events during the operation can never start another one.
    virtual void WaitStart(const std::string& message) = 0;
    // Sets the progress (0 .. 100) and lets the desktop process its events; false ("stop") once
    // the user pressed Abort since WaitStart.
    virtual bool WaitProgress(int32_t percent) = 0;
    // Ends the operation's use of the window: hidden, other windows usable again.
    virtual void WaitStop() = 0;
};

// Asks nobody: no password, No to every question, messages dropped, operations never stopped.
class TKVXHeadlessWindowServices : public TKVXWindowServices {
public:
    bool AskPassword(const std::string&, std::string&) override { return false; }
    bool AskYesNo(const std::string&) override { return false; }
    void ShowMessage(TKVXMessageKind, const std::string&) override {}
    void WaitStart(const std::string&) override {}
    bool WaitProgress(int32_t) override { return true; }
    void WaitStop() override {}
};

// The installed services; the headless ones when none is installed.
TKVXWindowServices& KVXWindowServices();
// Installs services (nullptr: back to the headless ones); returns the previous ones (nullptr
// when the headless ones were in force).
TKVXWindowServices* KVXSetWindowServices(TKVXWindowServices* services);

// Installs services for the life of the scope.
class TKVXWindowServicesScope {
public:
    explicit TKVXWindowServicesScope(TKVXWindowServices& services) : previous_(KVXSetWindowServices(&services)) {}
    ~TKVXWindowServicesScope() { KVXSetWindowServices(previous_); }
    TKVXWindowServicesScope(const TKVXWindowServicesScope&) = delete;
    TKVXWindowServicesScope& operator=(const TKVXWindowServicesScope&) = delete;

private:
    TKVXWindowServices* previous_;
};
