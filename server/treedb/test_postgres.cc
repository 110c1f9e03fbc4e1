/*
 * Runs a real PostgreSQL server for tests by building shell commands for initdb and pg_ctl. The
 * first call to Shared creates the data directory and starts the server, and later calls reuse it.
 * NewDatabase then gives each caller a database of its own on that server, so tests don't see each
 * other's rows. Setup failures abort the program, while failures during shutdown are only reported
 * or ignored.
 */
#include "server/treedb/test_postgres.h"

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace server::treedb::testing {
namespace {

constexpr char kBin[] = "/usr/lib/postgresql/15/bin";

void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "test PostgreSQL: failed: %s\n", command.c_str());
    std::abort();
  }
}

// Commands as the postgres user when we are root (initdb refuses root).
std::string AsPostgres(const std::string& command) {
  return geteuid() == 0 ? "runuser -u postgres -- " + command : command;
}

}  // namespace

TestPostgres& TestPostgres::Shared() {
  static TestPostgres instance;
  return instance;
}

TestPostgres::TestPostgres() {
  char pattern[] = "/tmp/dorir29-pg-XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  dir_ = pattern;
  // mkdtemp makes the directory accessible to its owner only, so as root it must be handed to the
  // user that runs the server.
  if (geteuid() == 0) Run("chown postgres:postgres " + dir_);
  Run(AsPostgres(std::string(kBin) + "/initdb -D " + dir_ + "/data -U postgres --auth=trust " +
                 "-E UTF8 --locale=C.UTF-8 >" + dir_ + "/initdb.log 2>&1"));
  // FreePort releases the port before the server binds it, so another process can take it in
  // between. Each retry picks a new port; attempts 0 to 3 make four tries before giving up.
  for (int attempt = 0;; ++attempt) {
    port_ = FreePort();
    std::string start = AsPostgres(std::string(kBin) + "/pg_ctl -D " + dir_ + "/data -l " + dir_ +
                                   "/log -w -t 30 -o \"-c listen_addresses=127.0.0.1 -p " +
                                   std::to_string(port_) + " -k " + dir_ +
                                   " -c fsync=on\" start >/dev/null 2>&1");
    if (std::system(start.c_str()) == 0) break;
    if (attempt == 3) {
      std::fprintf(stderr, "test PostgreSQL did not start, see %s/log\n", dir_.c_str());
      std::abort();
    }
  }
}

TestPostgres::~TestPostgres() {
  // Fast mode disconnects clients that are still connected instead of waiting for them to leave.
  std::string stop = AsPostgres(std::string(kBin) + "/pg_ctl -D " + dir_ +
                                "/data -m fast -w stop >/dev/null 2>&1");
  if (std::system(stop.c_str()) != 0) std::fprintf(stderr, "test PostgreSQL: stop failed\n");
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string TestPostgres::NewDatabase() {
  std::string base = "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/";
  // The process id and a counter keep names distinct, for example t4321_0 and then t4321_1.
  std::string name = "t" + std::to_string(getpid()) + "_" + std::to_string(next_++);
  PGconn* c = PQconnectdb((base + "postgres").c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    std::fprintf(stderr, "test PostgreSQL: %s\n", PQerrorMessage(c));
    std::abort();
  }
  PGresult* r = PQexec(c, ("CREATE DATABASE " + name).c_str());
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  PQfinish(c);
  if (!ok) std::abort();
  return base + name;
}

}  // namespace server::treedb::testing
