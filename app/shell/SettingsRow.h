#pragma once
// The settings row (table veltasys, one row keyed by the branch code OF_NO): reading it and the
// two updates its windows make, each a query of the statement's text beside it, the updates
// prepared with their values as parameters. An update runs outside a transaction, so the engine
// commits it at once, all or nothing; a row held by another workstation refuses it with the
// engine's error.
#include "engine/components/session/KVXDatabase.h"
#include "platform/fw/Variant.h"

#include <QString>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace settings_sql {

inline constexpr const char* kSelectRow = "Select * from veltasys";
inline constexpr const char* kSelectKey = " select of_no, of_name , of_add1 from veltasys ";
inline constexpr const char* kUpdateSystem =
    " update veltasys  set  prefix1=:pprefix1, prefix2=:pprefix2, prefix3=:pprefix3,  prefix4=:pprefix4, "
    "prefix9=:pprefix9, prefix0=:pprefix0, line1=:pline1,  line4=:pline4,line5=:pline5,line6=:pline6,"
    "view1=:pview1,  prn_top=:pprn_top,prn_left=:pprn_left,  com_port=:pcom_port,type_vat=:ptype_vat,"
    "pos_chk_stk=:ppos_chk_stk,pos_print=:ppos_print,app_path=:papp_path,auto_mix=:pauto_mix  "
    "where of_no =:pof_no ";
inline constexpr const char* kUpdateOffice =
    " update veltasys  set  of_name=:pof_name, of_no=:pof_no, of_taxid=:pof_taxid,  of_add1=:pof_add1, "
    "of_add2=:pof_add2,  of_add4=:pof_add4,of_zip=:pof_zip,of_tel=:pof_tel,  of_fax=:pof_fax,"
    "of_email=:pof_email  where of_no =:pmOld_Of_No ";

// The first row's columns as text (upper-case names); empty when the table has no row.
std::map<std::string, QString> ReadRow(TKVXDatabase& database);

// The values of one update: column (upper case) and value.
using TAssignments = std::vector<std::pair<std::string, fw::Variant>>;

// The settings window's update (kUpdateSystem) and the business-data window's (kUpdateOffice):
// sets the columns (each the parameter "p" + its name) on the rows whose OF_NO equals `key`.
// Returns the rows changed. A parameter of the statement without a value writes NULL.
int UpdateSystem(TKVXDatabase& database, const QString& key, const TAssignments& values);
int UpdateOffice(TKVXDatabase& database, const QString& key, const TAssignments& values);

} // namespace settings_sql
