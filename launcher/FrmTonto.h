#pragma once
// The launcher's only window: never shown, it exists so that the shell has
// an owner for the updater's start and the launcher has a message queue
// to keep serving while it waits. Made when the updater is about to start.
#include <windows.h>

#include "Window.h"

class FrmTonto final : public win::Window<FrmTonto> {
public:
    explicit FrmTonto(HINSTANCE instance);
    ~FrmTonto();
    FrmTonto(const FrmTonto&) = delete;
    FrmTonto& operator=(const FrmTonto&) = delete;

private:
    HINSTANCE instance_;
    ATOM class_ = 0;
};
