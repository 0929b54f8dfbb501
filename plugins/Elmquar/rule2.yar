rule ElmquarTestPayload
{
    meta:
        description = "Valdrin's harmless test marker for Elmquar's encoded payload files"
    strings:
        $marker = "VALDRIN-TEST-MARKER-ELMQUAR-PAYLOAD-3E9A"
    condition:
        $marker
}
