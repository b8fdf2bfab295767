// Records shared between the reader, the generators and the client.
#pragma once

#include <string>
#include <vector>

namespace lv::models {

// One daily bar.
struct MarketData {
  std::string Code;
  std::string Name;
  std::string Date;  // YYYY-MM-DD
  double Open = 0;
  double High = 0;
  double Low = 0;
  double Close = 0;
  double Volume = 0;
  double Turnover = 0;   // amount / 1e8
  double ChangePct = 0;  // percent against the previous accepted close, two decimals
};

struct IndexData : MarketData {};

struct SectorData : MarketData {
  std::string SectorType;
  int StockCount = 0;
  int UpCount = 0;
  int DownCount = 0;
};

struct EtfData : MarketData {
  std::string Market;  // SH or SZ
  std::string Industry;
};

struct StockData : MarketData {
  std::string Market;
  std::string Industry;
  std::vector<std::string> Concepts;
  double TurnoverRate = 0;
  double PE = 0;
  double PB = 0;
  double TotalMarketCap = 0;
  double CirculatingMarketCap = 0;
};

// Outcome of one generated table (index and market generators).
struct FactorFileResult {
  std::string FileName;
  std::string FactorName;
  std::string StartDate;
  std::string EndDate;
  std::string FilePath;
  std::string GenerateTime;  // YYYY-MM-DD HH:MM:SS, local
  std::string HeaderFields;
  double FileSizeMB = 0;
  std::string Status;  // "success" or "failed"
  std::string ErrorMsg;
};

// One stock of the stock list.
struct StockListRecord {
  std::string Scode;
  std::string Sname;
  std::string Business;  // sub-industry
  double FloatCapital = 0;  // 1e8 shares
  double WholeCapital = 0;  // 1e8 shares
  std::string ListDate;
  std::string FileName;
};

// One sector pool.
struct SectorPoolInfo {
  int Rank = 0;
  std::string Code;
  std::string Name;
  double TotalTurnover = 0;
  double AvgTurnover = 0;
  int StockCount = 0;
  std::string Type;      // "merged" or "original"
  std::string PoolFile;  // member table name such as pool_3; never serialised
};

// One member stock of a pool.
struct StockPoolItem {
  std::string Code;
  std::string Name;
  std::string Filename;
  double Turnover = 0;  // mean turnover of the last 20 bars, 1e8
  double WholeCapital = 0;
};

}  // namespace lv::models
