// How a PostgreSQL database tells the report service that jobs entered the
// queue: a statement trigger on Excel_Param_Mas_Buffer sends a notification
// on the channel kQueueChannel after every INSERT, whoever runs it (the
// service itself or another program with SQL). Part of the schema
// (ApplySchema); PostgresQueueWatch listens on the channel.
#pragma once

namespace tarvo::service {

inline constexpr const char* kQueueChannel = "tarvo_queue";

inline constexpr const char* kPostgresQueueNotify = R"sql(
CREATE OR REPLACE FUNCTION excel_queue_notify() RETURNS trigger LANGUAGE plpgsql AS $f$
BEGIN
  PERFORM pg_notify('tarvo_queue', '');
  RETURN NULL;
END $f$;
CREATE OR REPLACE TRIGGER excel_queue_notify AFTER INSERT ON Excel_Param_Mas_Buffer
FOR EACH STATEMENT EXECUTE FUNCTION excel_queue_notify();
)sql";

}  // namespace tarvo::service
