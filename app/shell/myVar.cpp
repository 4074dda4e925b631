// The program-wide state: one object, made in main, current for its life.
#include "app/shell/myVar.h"

#include "app/data/QuorSchema.h"
#include "engine/components/session/KVXDatabase.h"
#include "engine/components/session/KVXSession.h"

#include <stdexcept>

namespace {

// The current state. Set and cleared only by the constructor and destructor of TProgramState,
// never by a static initialiser.
TProgramState* gCurrent = nullptr;

} // namespace

QString DocScreenClassName(TDocScreen screen) {
    switch (screen) {
    case TDocScreen::Tmobile: return QStringLiteral("Tmobile");
    case TDocScreen::Tmobile_mix: return QStringLiteral("Tmobile_mix");
    case TDocScreen::Tcreditnote1: return QStringLiteral("Tcreditnote1");
    case TDocScreen::Tcreditnote2: return QStringLiteral("Tcreditnote2");
    case TDocScreen::Tpos_sql: return QStringLiteral("Tpos_sql");
    }
    return {};
}

// The initialiser saves the old gCurrent before the body replaces it, so nested states form a
// stack and must be destroyed in reverse order of construction.
TProgramState::TProgramState() : previous_(gCurrent) { gCurrent = this; }

TProgramState::~TProgramState() { gCurrent = previous_; }

TProgramState& TProgramState::Current() {
    if (!gCurrent) throw std::logic_error("no program state was made");
    return *gCurrent;
}

bool TProgramState::Exists() { return gCurrent != nullptr; }

TProgramState& ProgramState() { return TProgramState::Current(); }

void TProgramState::SetDataFolder(const QString& appPath) {
    AppPath = appPath;
    // Plain concatenation: appPath must already end with a separator, as DataFolderFromText leaves
    // it, or the folder and file names run together.
    DbFilePath = AppPath + QString::fromLatin1(quordata::kDatabaseFileName);
}

void TProgramState::ApplyDatabaseSettings(TKVXDatabase& database) const {
    if (database.Connected()) database.Close();
    // These are copies, so a later change to the state reaches the component only through another
    // call; nothing here reconnects it.
    database.SetDatabaseFileName(DbFilePath.toStdString());
    database.MaxConnections = DbMaxConnections;
    database.MultiUser = DbMultiUser;
}

QString DataFolderFromText(const QString& text) {
    QString folder = text;
    while (!folder.isEmpty() && folder.back().isSpace()) folder.chop(1);
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Separators are unified first, so "D:\shop\" becomes "D:/shop/" without a second slash. The
    // empty check keeps an empty text from turning into "/", the root folder.
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder;
}

std::string WindowDatabaseName(const char* base) {
    TKVXSession& session = KVXDefaultSession();
    std::string name = base;
    // With "db" and "db_2" taken, the result is "db_3". The name is not reserved: until a
    // component registers it, another call can return the same one.
    for (int n = 2; session.FindDatabase(name); ++n) name = std::string(base) + "_" + std::to_string(n);
    return name;
}
