#pragma once
// Sample reports built on the report library, one per kind of page the layouts print.
#include "platform/report/Report.h"

#include <QStringList>
#include <memory>

namespace reportrender {

// A report with the data it prints.
struct Demo {
    report::Report report;
    std::vector<std::unique_ptr<report::TableDataSet>> data;
    QString description;
};

QStringList DemoNames();
// Null for an unknown name.
std::unique_ptr<Demo> MakeDemo(const QString& name);

} // namespace reportrender
