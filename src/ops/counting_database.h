// The gateway's database with every call counted: how many ended, how many failed, and how
// long each took (ops/metrics.h). The calls themselves pass through unchanged.
#pragma once

#include "db/database.h"
#include "ops/metrics.h"

namespace veltra::ops {

class CountingDatabase : public db::Database {
 public:
  CountingDatabase(db::Database& inner, DatabaseCounters& counters)
      : inner_(inner), counters_(counters) {}

  db::CallResult Run(const db::Call& call) override;
  std::unique_ptr<db::ProcedureCatalog> OpenCatalog() override { return inner_.OpenCatalog(); }
  db::PoolCounts Sessions() const override { return inner_.Sessions(); }

 private:
  db::Database& inner_;
  DatabaseCounters& counters_;
};

}  // namespace veltra::ops
