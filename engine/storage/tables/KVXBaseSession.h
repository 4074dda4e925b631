#pragma once
// The abstract engine session: one connection of one database component to one database (a
// database file, "MEMORY" or "TEMP"). Its ID identifies the connection towards locks, dirty
// pages, temporary indexes and transactions; it also keeps the connection's named objects, of
// which the system has one kind: the last autoincrement value generated for a column.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TKVXSessionNamedObject {
public:
    TKVXSessionNamedObject() = default;
    TKVXSessionNamedObject(int32_t objectId, std::string name) : ObjectId(objectId), Name(std::move(name)) {}
    virtual ~TKVXSessionNamedObject() = default;

    // The ID of the object it stands for (for a sequence value: the column's ObjectId).
    int32_t ObjectId = -1;
    std::string Name;
};

class TKVXSessionNamedObjectSequenceValue : public TKVXSessionNamedObject {
public:
    TKVXSessionNamedObjectSequenceValue(int32_t objectId, int64_t lastValue)
        : TKVXSessionNamedObject(objectId, std::string()), LastValue(lastValue) {}

    int64_t LastValue;
};

class TKVXBaseSession {
public:
    TKVXBaseSession() = default;
    virtual ~TKVXBaseSession() = default;
    TKVXBaseSession(const TKVXBaseSession&) = delete;
    TKVXBaseSession& operator=(const TKVXBaseSession&) = delete;

    // "MEMORY", "TEMP" or the name of a file database.
    std::string DatabaseName;
    std::string DatabaseFileName;
    // Set when the database data takes the session in; -1 before.
    int32_t SessionId = -1;
    bool InTransaction = false;
    bool ReadOnly = false;
    bool Exclusive = false;
    int32_t MaxConnections = 0;
    bool NeedsRepair = false;
    bool MultiUser = false;

    virtual bool IsConnected() = 0;
    virtual void SetConnected(bool connected) = 0;
    virtual bool GetCopyMode() = 0;
    virtual void SetCopyMode(bool copyMode) = 0;
    virtual void CreateDatabase() = 0;
    virtual void GetTableNames(std::vector<std::string>& names) = 0;
    virtual bool TableExists(std::string_view tableName) = 0;
    // Takes the object over; an older object of the same ID (or, for an object without ID, of
    // the same name) is freed first.
    virtual void AddNamedObject(std::unique_ptr<TKVXSessionNamedObject> object);
    // Names compare without regard to letter case.
    virtual TKVXSessionNamedObject* FindNamedObject(std::string_view name) const;
    virtual TKVXSessionNamedObject* FindNamedObjectById(int32_t id) const;
    virtual void StartTransaction() = 0;
    virtual void Commit(bool flush) = 0;
    virtual void Rollback() = 0;
    virtual void FlushFile() = 0;

    int32_t NamedObjectCount() const { return static_cast<int32_t>(namedObjects_.size()); }

private:
    std::vector<std::unique_ptr<TKVXSessionNamedObject>> namedObjects_;
};
