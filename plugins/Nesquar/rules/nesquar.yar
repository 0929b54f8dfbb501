// Nesquar's rules, written for our own harmless test markers only.

rule NesquarBundle_State
{
    strings:
        $state = "NESQUAR-TEST-BUNDLE-STATE"
    condition:
        $state
}

rule NesquarBundleAlt_Config
{
    strings:
        $config = "NESQUAR-TEST-BUNDLE-CONFIG"
    condition:
        $config
}

rule NesquarPayload
{
    strings:
        $payload = "NESQUAR-TEST-PAYLOAD"
    condition:
        $payload
}

rule NesquarProcess_Worker
{
    strings:
        $worker = "NESQUAR-TEST-WORKER"
    condition:
        $worker
}

rule NesquarScript_Launcher
{
    strings:
        $launcher = "NESQUAR-TEST-LAUNCHER"
    condition:
        $launcher
}

rule NesquarProjectInjection
{
    strings:
        $injected = /nqinject[0-9]{2}\(/ nocase
    condition:
        $injected
}
