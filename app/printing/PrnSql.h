#pragma once
// The statements the document layouts read with: header and lines by the document number
// (parameter "mInv_No"), the party by the header's code ("mCust_No") and the settings row.
namespace prn::sql {

inline constexpr const char* kInvoice = "select * from Invoice where Inv_No = :mInv_No ";
inline constexpr const char* kInvoiceLines = "select * from Invoice1 where Inv_No =:mInv_No ";
// A credit note's lines, in the order of the tax invoices they refer to.
inline constexpr const char* kInvoiceLinesByRef = "select * from Invoice1 where Inv_No =:mInv_No order by inv_ref ";
inline constexpr const char* kInvoiceLinesByAuto = "select * from Invoice1 where Inv_No =:mInv_No order by auto ";
inline constexpr const char* kOrder0 = "select * from Order0 where Inv_No = :mInv_No ";
inline constexpr const char* kOrder1 = "select * from Order1 where Inv_No =:mInv_No ";
inline constexpr const char* kTmpord = "select * from Tmpord where Inv_No = :mInv_No ";
inline constexpr const char* kTmpord1 = "select * from Tmpord1 where Inv_No =:mInv_No ";
inline constexpr const char* kQuotation = "select * from Quotation where Inv_No = :mInv_No ";
inline constexpr const char* kQuotation1 = "select * from Quotation1 where Inv_No =:mInv_No ";
inline constexpr const char* kCustomer = "select * from customer where Cust_No =:mCust_No ";
inline constexpr const char* kSupply = "select * from supply where Cust_No =:mCust_No ";
inline constexpr const char* kSettings = "select * from veltasys ";

} // namespace prn::sql
