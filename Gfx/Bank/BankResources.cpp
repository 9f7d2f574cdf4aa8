/*
 * Returns the bank's embedded resource directory, the header's qorBankResources table.
 */
#include "Gfx/Bank/BankResources.h"

namespace qor {

const CEmbeddedResourceEntry* bankResourceDirectory() {
    return qorBankResources;
}

} // namespace qor
