#include "online/match_economy.h"

#include "platform/log.h"

namespace online {

std::string ChargeLine(const table::GameData& figures) {
  return "Entry fee " + std::to_string(figures.EntryCoin) + " to be charged";
}

std::string GameRecordLine(const accounts::GameDetails& record) {
  std::string line = "Game record of " + record.MatchTime + ", entry " +
                     std::to_string(record.EntryAmount) + ":";
  for (const auto& player : record.Players) line += " " + player;
  return line;
}

std::string SettlementLine(int winnerTeam, bool localWon, const table::GameData& figures) {
  if (winnerTeam != 1 && winnerTeam != 2) {
    return "Draw: " + std::to_string(figures.DrawCoin) + " to be paid back";
  }
  std::string line = "Team " + std::to_string(winnerTeam) + " won: ";
  return line + (localWon ? std::to_string(figures.WinCoin) + " to be paid" : "nothing to be paid");
}

void LoggingMatchEconomy::ChargeEntryFee(const table::GameData& figures) {
  platform::Log(ChargeLine(figures));
}

void LoggingMatchEconomy::WriteGameRecord(const accounts::GameDetails& record) {
  platform::Log(GameRecordLine(record));
}

void LoggingMatchEconomy::SettleWinningTeam(int winnerTeam, bool localWon,
                                            const table::GameData& figures, bool isMaster) {
  if (isMaster) platform::Log("Winner team " + std::to_string(winnerTeam) + " to be recorded");
  platform::Log(SettlementLine(winnerTeam, localWon, figures));
}

}  // namespace online
