#pragma once
// A component that logs every notification it hears as "<its name>+<component>" (a join) or
// "<its name>-<component>" (a leave), "?" for no component. It overrides Notification, so an
// owner holding it is not one whose components hear nothing.
#include "platform/fw/Classes.h"

#include <string>
#include <vector>

namespace fwtest {

class Recorder : public fw::TComponent {
public:
    Recorder(fw::TComponent* owner, const std::string& name, std::vector<std::string>& log)
        : fw::TComponent(owner), log_(log) {
        SetName(name);
    }

protected:
    void Notification(fw::TComponent* c, fw::TOperation op) override {
        fw::TComponent::Notification(c, op);
        log_.push_back(Name() + (op == fw::opInsert ? "+" : "-") + (c ? c->Name() : "?"));
    }

private:
    std::vector<std::string>& log_;
};

} // namespace fwtest
