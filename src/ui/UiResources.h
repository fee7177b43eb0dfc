#pragma once

// Registers the compiled-in images (":/icons/...", ":/resources/flags/..."). The ui library is
// static, so its resource data is linked only when something calls this; safe to call again.
void InitUiResources();
