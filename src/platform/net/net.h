// The client side of the relay, in one include.
//
//   value.h           Value, ValueList, Properties and their FlexBuffers codec
//   records.h         State, Cause, Target, Player, Entity, RoomInfo, Settings
//   listener.h        Listener: the events the game receives
//   client.h          Client: the operations the game calls
//   regions.h         RegionMap: region -> relay address
//   transport.h       Transport and TransportFactory
//   ws_transport.h    the Beast WebSocket transport (native)
//   local_relay.h     LocalRelay: in-process relay core and transports, for tests
//   embedded_relay.h  EmbeddedRelay: the relay on 127.0.0.1 inside the game
#pragma once
#include "platform/net/client.h"
#include "platform/net/embedded_relay.h"
#include "platform/net/listener.h"
#include "platform/net/records.h"
#include "platform/net/regions.h"
#include "platform/net/transport.h"
#include "platform/net/value.h"
#include "platform/net/ws_transport.h"
