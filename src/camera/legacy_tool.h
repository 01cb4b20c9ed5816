#ifndef PELLUCAM_LEGACY_TOOL_H
#define PELLUCAM_LEGACY_TOOL_H

#include "camera/capture_tool.h"

constexpr char legacy_tool_name[] = "raspiyuv";

// raspiyuv's command line for the request's camera settings, as the legacy
// camera stack has always been run: it writes output.rgb in its own layout.
QString capture_command(const Message &request);

// The legacy camera stack's raspiyuv.
class Legacy_Tool : public Capture_Tool
{
    Q_OBJECT
public:
    explicit Legacy_Tool(int allowance_ms, QObject *parent = nullptr);

    std::optional<Capture_Run> prepare(const Message &request) override;
    Picture_File written_picture(QString *failure) override;
};

#endif
