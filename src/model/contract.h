// The game's contract in one place: every name that code shares with peers, templates, designer
// data and stored preferences.
//   contract_names.h     tags, layers, template resource paths, scenes, building kinds, animator
//                        flags, panel slot kinds
//   contract_messages.h  messages with their argument kinds, streamed values, player properties
//   contract_prefs.h     preference keys and region texts
#pragma once
#include "model/contract_messages.h"
#include "model/contract_names.h"
#include "model/contract_prefs.h"
