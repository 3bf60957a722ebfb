"""Calls the report service through its served WSDL with zeep, a standard
SOAP client, and prints one line per result for the test to compare.

usage: wsdl_client.py ENDPOINT_URL PASSWORD
"""
import base64
import sys
import zlib

import zeep


def main():
    url, password = sys.argv[1], sys.argv[2]
    client = zeep.Client(url + "?wsdl")
    service = client.service
    binding = client.wsdl.bindings[next(iter(client.wsdl.bindings))]
    print("operations", len(binding._operations))
    op = binding._operations["Get_RstZipUnicode"]
    print("parts", " ".join(op.input.abstract.parts.keys()))
    print("version", service.Version())
    print("save", service.Excel_Setting_Save(sUser_Code="1", sPassword=password, sCode="VIA_WSDL",
                                             sValue="zeep <&> value", sDescription="d"))
    payload = service.Get_RstZipUnicode(
        sUser_Code="1", sPassword=password,
        sSQL="select SET_VALUE from Excel_Service_Setting where SET_CODE = 'VIA_WSDL'",
        sUser_NO="0", sReport_NO="0", sReport_Param="")
    print("rowset", zlib.decompress(base64.b64decode(payload)).decode("utf-16-le"))
    print("right", service.GetReport_Right(sUser_NO="1", sReport_NO="NONE"))
    try:
        service.Excel_Setting_Save(sUser_Code="1", sPassword="wrong", sCode="X", sValue="",
                                   sDescription="")
        print("fault none")
    except zeep.exceptions.Fault as fault:
        print("fault", fault.code, fault.message)


if __name__ == "__main__":
    main()
