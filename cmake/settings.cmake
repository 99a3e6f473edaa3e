# Deployment settings: placeholders under the reserved .invalid domain.
# Set real values with -D at configure time; most can also be overridden at
# run time by the environment variable named in the comment.
set(ZVELK_UP_HOST "http://up.zvelk.invalid" CACHE STRING "Storage upload endpoint (ZVELK_UP_HOST)")
set(ZVELK_HOSTING_SITE "http://dl.zvelk.invalid/" CACHE STRING "Base URL of self-updates, ends in / (ZVELK_HOSTING_SITE)")
set(ZVELK_CLIENT_ID "0000000000000000000000000000000000000000" CACHE STRING "OAuth client id (ZVELK_CLIENT_ID)")
set(ZVELK_CLIENT_SECRET "0000000000000000000000000000000000000000" CACHE STRING "OAuth client secret (ZVELK_CLIENT_SECRET)")
set(ZVELK_CONSOLE_URL "https://console.zvelk.invalid/velk" CACHE STRING "Web console address in messages (ZVELK_CONSOLE_URL)")
set(ZVELK_PORTAL_URL "https://portal.zvelk.invalid/signup" CACHE STRING "Account portal address in messages (ZVELK_PORTAL_URL)")

# Hosts of the default service table (no run-time override).
set(ZVELK_HOST_UP "up.zvelk.invalid" CACHE STRING "Default host of 'up'")
set(ZVELK_HOST_IO "io.zvelk.invalid" CACHE STRING "Default host of 'io'")
set(ZVELK_HOST_UC "uc.zvelk.invalid" CACHE STRING "Default host of 'uc'")
set(ZVELK_HOST_EU "eu.zvelk.invalid" CACHE STRING "Default host of 'eu'")
set(ZVELK_HOST_RS "rs.zvelk.invalid" CACHE STRING "Default host of 'rs' and 'rsp'")
set(ZVELK_HOST_RSF "rsf.zvelk.invalid" CACHE STRING "Default host of 'rsf'")
set(ZVELK_HOST_RSB "rsb.zvelk.invalid" CACHE STRING "Default host of 'rsb'")
set(ZVELK_HOST_PUB "pub.zvelk.invalid" CACHE STRING "Default host of 'pub'")
set(ZVELK_HOST_ACC "acc.zvelk.invalid" CACHE STRING "Default host of 'acc'")
set(ZVELK_HOST_FS "fs.zvelk.invalid" CACHE STRING "Default host of 'fs'")
set(ZVELK_HOST_MQ "mq.zvelk.invalid" CACHE STRING "Default host of 'mq'")
set(ZVELK_HOST_CDNMGR "cdnmgr.zvelk.invalid" CACHE STRING "Default host of 'cdnmgr'")
set(ZVELK_HOST_API "api.zvelk.invalid" CACHE STRING "Default host of 'status', 'cc', 'pfop', 'velkhub' and 'domain'")
set(ZVELK_HOST_VELKLOG "log.zvelk.invalid" CACHE STRING "Default host of 'velklog'")
set(ZVELK_HOST_TBLMGR "tblmgr.zvelk.invalid" CACHE STRING "Default host of 'tblmgr'")
set(ZVELK_HOST_FUSION "fusion.zvelk.invalid" CACHE STRING "Default host of 'fusion'")
