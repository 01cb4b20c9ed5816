#include "health.h"

Health_Counters &health()
{
    static Health_Counters counters;
    return counters;
}

QString health_line()
{
    const Health_Counters &c = health();
    return QStringLiteral("stav: ze uC %1 zprav (vice ramcu v jedne dodavce: %2); k pc pripojeno %3x, uart otevren %4x; "
                          "vyfoceno %5, nevyfoceno %6; zahozeno: fronta plna %7, neuplne %8, prilis velke %9, "
                          "useknute %10, prikazy bez uartu %11, prikazy pres frontu %15, zadosti o snimek %12; ve fronte pro pc %13 zprav, "
                          "%14 bajtu")
        .arg(c.status_frames.load())
        .arg(c.merged_deliveries.load())
        .arg(c.pc_connections.load())
        .arg(c.uart_openings.load())
        .arg(c.pictures_taken.load())
        .arg(c.pictures_failed.load())
        .arg(c.dropped_queue_full.load())
        .arg(c.dropped_incomplete.load())
        .arg(c.dropped_oversized.load())
        .arg(c.dropped_partial.load())
        .arg(c.dropped_commands.load())
        .arg(c.refused_requests.load())
        .arg(c.queued_records.load())
        .arg(c.queued_bytes.load())
        .arg(c.dropped_commands_full.load());
}
