// What an online match asks of the economy: each device charges its own user the entry fee
// when the match starts and settles its own user when the result is known; the master writes
// the shared game record. The match only calls these; the default below writes to the log
// and touches no coins, so a match runs without accounts.
#pragma once

#include <string>

#include "accounts/records.h"
#include "table/records.h"

namespace online {

// Team numbers of a result: 1 the team of seats 0 and 2, 2 that of seats 1 and 3, 0 a draw.
inline constexpr int kDrawTeam = 0;

class MatchEconomy {
 public:
  virtual ~MatchEconomy() = default;
  // Every device, on "RPC_StartGame", for its own user.
  virtual void ChargeEntryFee(const table::GameData& figures) = 0;
  // The master, once the seats are bound.
  virtual void WriteGameRecord(const accounts::GameDetails& record) = 0;
  // Every device, on "RPC_GiveRewardToWinningTeam": `localWon` when the local user's actor
  // sits on the winning team; a draw is winnerTeam 0 (or any value but 1 and 2).
  virtual void SettleWinningTeam(int winnerTeam, bool localWon, const table::GameData& figures,
                                 bool isMaster) = 0;
};

// Writes what would happen, and nothing else.
class LoggingMatchEconomy final : public MatchEconomy {
 public:
  void ChargeEntryFee(const table::GameData& figures) override;
  void WriteGameRecord(const accounts::GameDetails& record) override;
  void SettleWinningTeam(int winnerTeam, bool localWon, const table::GameData& figures,
                         bool isMaster) override;
};

// The lines LoggingMatchEconomy writes, built apart so they can be checked.
std::string ChargeLine(const table::GameData& figures);
std::string GameRecordLine(const accounts::GameDetails& record);
std::string SettlementLine(int winnerTeam, bool localWon, const table::GameData& figures);

}  // namespace online
