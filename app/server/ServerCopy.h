#pragma once
// Copies the shop's products and its purchase and sale documents (the tables product, invoice,
// invoice1, order0 and order1) from a data folder's database into the server's database, so that
// the reports on the server see what the shop recorded. Each table is created anew on the server
// with the columns of the data folder's table (texts as utf8mb4 of the column's size, numbers as
// doubles) and filled in one transaction.
//
// Invariants:
// - Every value goes to the server as a bound parameter; table and column names come only from
//   the program's own table of tables.
// - A failure rolls the transaction of the table being copied back and is passed on.
#include <QString>

#include <map>
#include <string>
#include <vector>

class TKVXDatabase;

namespace server {

class TMySqlConnection;

// The tables copied, in order.
const std::vector<const char*>& CopiedTables();

// Copies every table; returns the rows copied per table.
// Requires: `database` is open on the data folder's file; `connection` is connected.
std::map<std::string, int> CopyShopTables(TKVXDatabase& database, TMySqlConnection& connection);

} // namespace server
