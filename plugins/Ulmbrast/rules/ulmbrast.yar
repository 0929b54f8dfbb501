// Our own harmless test markers, in two rules: an archive may carry one
// or both.
rule ulmbrast_test_loader
{
    strings:
        $marker = "VALDRIN-TEST-MARKER-ULMBRAST-LOADER-7d31"
    condition:
        $marker
}

rule ulmbrast_test_beacon
{
    strings:
        $marker = "VALDRIN-TEST-MARKER-ULMBRAST-BEACON-2a9f"
    condition:
        $marker
}
