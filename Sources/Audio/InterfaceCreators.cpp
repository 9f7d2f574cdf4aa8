/*
 * Lists the creators of the parameter-interface connectors, the audio interface base and client,
 * and the visualisation collector and exchange, closed by QOR_CREATOR_END.
 */
#include "Audio/InterfaceCreators.h"

#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CParamInterfaceUni.h"
#include "Audio/CVizExchange.h"
#include "Core/CObject.h"

namespace qor {

const CCreatorEntry* interfaceCreatorTable() {
    // This static table is built on the first call, so every call hands back the same pointer.
    static const CCreatorEntry table[] = {
        QOR_CREATOR("other:param-interface-base-connector-uni", CParamInterfaceBaseConnectorUni),
        QOR_CREATOR("other:param-interface-client-connector-uni", CParamInterfaceClientConnectorUni),
        QOR_CREATOR("audio:interface-base", CAudioInterfaceBase),
        QOR_CREATOR("audio:interface-client", CAudioInterfaceClient),
        QOR_CREATOR("audio:viz-collector", CAudioVizCollector),
        QOR_CREATOR("ui:viz-exchange", CVizExchange),
        QOR_CREATOR_END};
    return table;
}

} // namespace qor
