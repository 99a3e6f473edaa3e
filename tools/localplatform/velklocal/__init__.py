"""The local velk platform: hub, log service, token endpoint and upload
endpoint on 127.0.0.1, for trying zvelkctl on one machine."""
